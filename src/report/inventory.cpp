/*
 * Prints an inventory by filling a format string with numbers unpacked from a compact text.
 * decode_inventory turns the text into an array, and name_table maps each item name to its
 * position in that array. output_inventory then walks the format, looks up each %name and passes
 * bracketed choices to output_format, which picks one case and has output_string write it. These
 * writers share the backspace count in report_writer, so a backspace met in one piece can act on a
 * later one.
 */
#include "report/inventory.hpp"

#include <cstdio>
#include <cstring>

#include "report/output.hpp"

namespace vorlix {

// Position is meaning here: the name at place k reads values[k]. decode_inventory adjusts places
// 4, 25 and 26, which are weapon, max and health in this list.
const char standard_invitems[] =
    "atype,armor,screens,shields,weapon,sg,ssg,mg,chg,grens,gl,rl,hb,rg,bfg,shells,bullets,cells,rockets,slugs,quad,pent,silencer,breather,suit,max,health,maxammo,cd,cubes,pykey,spinner,pass,bluekey,redkey,head,target";

// Each item after "Items   :" begins with a comma, and the \b before them removes the first one:
// one screen and one silencer give " Power Screen, Silencer". With no items it takes the space
// before the newline instead.
const char standard_invformat[] =
    " Health:%health[###] (max %max)  Armor:%armor[0: none     ,###] %atype[1:Body   ,2:Combat ,3:Jacket ]    Powerups: %quad[0:,1:Quad  ,# Quads  ]%pent[0:,1:Pent  ,# Pents  ]%suit[0:,1:Suit,# Suits]\n"
    " Weapons: 1 %sg[0: ,2] %ssg[0: ,3] %mg[0: ,4] %chg[0: ,5] %gl[0: ,6] %rl[0: ,7] %hb[0: ,8] %rg[0: ,9] %bfg[0: ,0]               Items   :\b%screens[0:,1:\\, Power Screen,\\, # Power Screens]%shields[0:,1:\\, Power Shield,\\, # Power Shields]%silencer[0:,1:\\, Silencer,\\, # Silencers]%breather[0:,1:\\, Breather,\\, # Breathers]%target[0:,1:\\, Airstrike Marker,\\, # Airstrike Markers] \n"
    "          %weapon[7:*                  ,8:  *                ,9:    *              ,10:      *            ,11:        *          ,12:Grenades           ,13:          *        ,14:            *      ,15:              *    ,16:                *  ,17:                  *]               Keys    : %bluekey[0:,1:Blue ,Blue(#) ]%redkey[0:,1:Red ,Red(#) ]%pykey[0:,1:Pyramid ,Pyramid(#) ]%pass[0:,1:Security ,Security(#) ]%head[0:,1:Head ,Heads(#) ]%cd[0:,1:CD ,CDs(#) ]%spinner[0:,1:Spinner ,Spinners(#) ]%cubes[0:,Cubes(#)]\n"
    " Sh: %shells  Bu: %bullets  Ce: %cells  Gr: %grens  Rk: %rockets  Sl: %slugs  %maxammo[1:(Bandolier),2:(Ammo Pack)]";

// Both lengths leave out the closing null. An intended edit of either string has to change its
// number here too.
static_assert(sizeof standard_invitems - 1 == 212);
static_assert(sizeof standard_invformat - 1 == 1208);

namespace {
constexpr int max_names = 255;

// The drop rule: a pending backspace takes the first character of the next non-empty piece.
void write_piece(report_writer& out, const char* text, size_t n) {
    if (n == 0) return;
    // One piece pays for one backspace, so two pending ones cut the first character from each of
    // the next two pieces.
    if (out.backspace > 0) {
        --out.backspace;
        ++text;
        --n;
    }
    out.put_text(text, n);
}

// The width is a minimum: 5 in width 3 prints as "  5", and 1234 is not cut. Numbers bypass
// write_piece and leave a pending backspace waiting.
void write_number(report_writer& out, short value, int width) { std::fprintf(out.pfile, "%*d", width, value); }

// Holds pointers into the list it was built from, so that string must outlive the table and stay
// unchanged. Names past max_names are ignored.
struct name_table {
    const char* start[max_names];
    size_t length[max_names];
    int count = 0;

    explicit name_table(const std::string& list) {
        const char* p = list.c_str();
        while (*p && count < max_names) {
            if (!is_letter(*p) && !is_digit(*p)) {
                ++p;
                continue;
            }
            const char* q = p;
            while (is_letter(*q) || is_digit(*q)) ++q;
            start[count] = p;
            length[count] = static_cast<size_t>(q - p);
            ++count;
            p = q;
        }
    }

    int find(const char* name, size_t n) const {
        for (int k = 0; k < count; ++k)
            if (length[k] == n && std::memcmp(start[k], name, n) == 0) return k;
        // Names must match in length and case. For a repeated name the first position wins.
        return -1;
    }
};

// atoi's reading of a label, kept to 16 bits.
short label_number(const char* p, const char* end) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    // Unsigned arithmetic lets a long label wrap without undefined behaviour. A label with no
    // digits reads as 0.
    unsigned value = 0;
    while (p < end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
    return static_cast<short>(negative ? 0u - value : value);
}
}  // namespace

// Reads one value and moves the cursor past it; true means the text ended. A byte below 64 stands
// alone, so 5 gives 4. Otherwise its low six bits are joined by a second byte counting 64s: bytes
// 100 and 1 give 36 + 64 - 1 = 99.
bool readvaluefromstring(const unsigned char** cursor, short* value) {
    const unsigned char* p = *cursor;
    unsigned stored;
    bool ended = false;
    // The cursor stays on the null, and the value becomes -1.
    if (p[0] == 0) {
        stored = 0;
        ended = true;
    } else if (p[0] < 64) {
        stored = p[0];
        p += 1;
    } else if (p[1] == 0) {
        stored = p[0] & 63u;
        p += 1;
        ended = true;
    } else {
        stored = (p[0] & 63u) + 64u * p[1];
        p += 2;
    }
    *cursor = p;
    *value = static_cast<short>(stored - 1);  // every value is stored plus one
    return ended;
}

void decode_inventory(const captured_text& inventory, short values[max_values]) {
    for (int k = 0; k < max_values; ++k) values[k] = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(inventory.text.c_str());
    bool ended = readvaluefromstring(&p, &values[0]);
    // value 1 is left out of the text when value 0 is 0
    if (!ended && values[0] != 0) ended = readvaluefromstring(&p, &values[1]);
    // The test of *p matters when the last value ended exactly at the null: ended is still false
    // then, and another read would store -1 in place of 0.
    for (int k = 2; !ended && *p != 0 && k < max_values; ++k) ended = readvaluefromstring(&p, &values[k]);
    // These offsets are added even when the text stopped earlier, so a missing value 25 comes out
    // as 100. A decoded 99 at place 26 becomes 100.
    values[4] = static_cast<short>(values[4] + 1);
    values[25] = static_cast<short>(values[25] + 100);
    values[26] = static_cast<short>(values[26] + 1);
}

// Pairs the standard names with their values in list order and leaves out zeros.
std::vector<std::pair<std::string, short>> inventory_counts(const captured_text& inventory) {
    std::vector<std::pair<std::string, short>> counts;
    short values[max_values];
    decode_inventory(inventory, values);
    const std::string list = standard_invitems;  // the table points into it
    name_table names(list);
    for (int k = 0; k < names.count; ++k)
        if (values[k] != 0) counts.emplace_back(std::string(names.start[k], names.length[k]), values[k]);
    return counts;
}

void output_string(report_writer& out, const char* text, const char* end, short value) {
    const char* p = text;
    while (p < end) {
        if (*p == '\\') {
            ++p;  // left out; the next character keeps its meaning
            continue;
        }
        if (*p == '\b') {
            ++out.backspace;
            ++p;
            continue;
        }
        if (*p == '#') {
            const char* q = p;
            while (q < end && *q == '#') ++q;
            // The run of # signs sets the width, so "###" pads to three places.
            write_number(out, value, static_cast<int>(q - p));
            p = q;
            continue;
        }
        const char* q = p;
        while (q < end && *q != '#' && *q != '\\' && *q != '\b') ++q;
        write_piece(out, p, static_cast<size_t>(q - p));
        p = q;
    }
}

// Cases are tried from left to right. For "0:,1:Quad  ,# Quads  " the value 1 prints "Quad  ",
// while 3 matches no label and reaches the default, giving "3 Quads  ".
void output_format(report_writer& out, const char* cases, const char* end, short value) {
    const char* p = cases;
    while (p < end) {
        // The search covers everything that remains, so a default must come last and hold no
        // colon, or its start would be read as a label.
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
        if (!colon) {
            output_string(out, p, end, value);  // the default text
            return;
        }
        short label = label_number(p, colon);
        const char* text = colon + 1;
        // the case text ends at the first comma that no backslash keeps in it
        const char* q = text;
        while (q < end && !(*q == ',' && q[-1] != '\\')) ++q;
        if (label == value) {
            output_string(out, text, q, value);
            return;
        }
        // No label matched and no default follows, so nothing is printed.
        if (q == end) return;
        p = q + 1;
    }
}

void output_inventory(report_writer& out, const inventory_format& form, const captured_text& inventory) {
    if (!inventory.present) {
        out.put_text("no inventory in demo", 20);
        return;
    }
    name_table names(form.invitems);
    short values[max_values];
    decode_inventory(inventory, values);

    const std::string& format = form.invformat;
    const char* f = format.c_str();
    const char* end = f + std::strlen(f);
    while (f < end) {
        if (*f == '\b') {
            ++out.backspace;
            ++f;
            continue;
        }
        if (*f != '%') {
            const char* q = f;
            while (q < end && *q != '%' && *q != '\b') ++q;
            write_piece(out, f, static_cast<size_t>(q - f));
            f = q;
            continue;
        }
        const char* reference = ++f;
        while (f < end && is_letter(*f)) ++f;
        size_t n = static_cast<size_t>(f - reference);
        int k = names.find(reference, n);
        // An unknown name is printed as it stands, and so is a bracket after it. A lone % also
        // ends up here, since no name in the table is empty.
        if (k < 0) {
            out.put_char('%');
            out.put_text(reference, n);
            continue;
        }
        if (f < end && *f == '[') {
            const char* cases = f + 1;
            const char* close = static_cast<const char*>(std::memchr(cases, ']', static_cast<size_t>(end - cases)));
            // Without a closing bracket the cases run to the end of the format.
            const char* cases_end = close ? close : end;
            output_format(out, cases, cases_end, values[k]);
            f = close ? close + 1 : end;
            continue;
        }
        std::fprintf(out.pfile, "%d", values[k]);
    }
}

}  // namespace vorlix
