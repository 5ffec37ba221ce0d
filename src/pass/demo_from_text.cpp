/*
 * Turns the text form of a demo back into its binary bytes. undump_text reads the whole file into
 * memory and hands it to text_reader, which goes line by line: words_of splits a line, fields
 * gives out its words by name, and message or write_entity append the wire bytes to block_. The
 * next block line, or the end, closes the block, and its length and bytes then go to out_. State
 * carries over between lines: whether a block or an entity list is open, whether the end has come,
 * and the demo kind of the last serverdata, which decides the shape of a frame.
 */
#include "pass/demo_from_text.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/byte_cursor.hpp"
#include "common/byte_order.hpp"
#include "common/edit_distance.hpp"
#include "common/error.hpp"
#include "common/play_time.hpp"
#include "io/input_file.hpp"
#include "wire/messages.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

namespace {

// Holds the message alone, since the parsing helpers know neither path nor line; text_reader::read
// catches it and puts both in front.
struct text_error {
    std::string what;
};
// As it does not return, it may end a function that owes a value, as in fields::need.
[[noreturn]] void wrong(const std::string& what) { throw text_error{what}; }

// The words of a line: names, numbers, name=value pairs and quoted strings (with their escapes
// undone); "#" outside quotes starts a comment.
struct word {
    std::string key;    // empty for a word without "="
    std::string value;  // the word, or what follows "="
    bool quoted = false;
};

// For example, print level=2 "a # b" gives three words: a plain print, the key level with the
// value 2, and a quoted text that keeps its "#". An empty result means a blank line or one with
// nothing but a comment.
std::vector<word> words_of(const std::string& line) {
    std::vector<word> words;
    size_t k = 0;
    while (k < line.size()) {
        if (line[k] == ' ' || line[k] == '\t' || line[k] == '\r') {
            ++k;
            continue;
        }
        if (line[k] == '#') break;
        word w;
        size_t start = k;
        while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '=' && line[k] != '"' && line[k] != '#') ++k;
        std::string head = line.substr(start, k - start);
        if (k < line.size() && line[k] == '=') {
            // Only the first "=" splits a word: an unquoted value runs on to the next blank or
            // "#", so a=b=c has the key a and the value b=c. Nothing behind the "=" gives an empty
            // value.
            w.key = head;
            ++k;
            start = k;
        } else if (!head.empty()) {
            w.value = head;
            // k stays on the character that ended the word, and the next round deals with it: a
            // quote right behind a name begins a word of its own.
            words.push_back(w);
            continue;
        }
        if (k < line.size() && line[k] == '"') {
            w.quoted = true;
            ++k;
            for (;;) {
                if (k >= line.size()) wrong("a quote without its end");
                char ch = line[k++];
                if (ch == '"') break;
                if (ch != '\\') {
                    w.value.push_back(ch);
                    continue;
                }
                if (k >= line.size()) wrong("an escape at the end of the line");
                char e = line[k++];
                if (e == 'n') {
                    w.value.push_back('\n');
                } else if (e == '\\' || e == '"') {
                    w.value.push_back(e);
                } else if (e == 'x' && k + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[k])) &&
                           std::isxdigit(static_cast<unsigned char>(line[k + 1]))) {
                    // Takes exactly two hex digits, so \x41 is the one byte "A" and a digit after
                    // them is plain text again. Any byte can be written this way, though
                    // byte_writer::text later refuses a NUL.
                    w.value.push_back(static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16)));
                    k += 2;
                } else {
                    wrong(std::string("an unknown escape \\") + e);
                }
            }
        } else {
            while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '#') w.value.push_back(line[k++]);
        }
        words.push_back(w);
    }
    return words;
}

// Both bounds are inclusive. The text must be a number from its first character to its last: stoll
// by itself would skip leading blanks, take a "+" and stop quietly at the x of 12x, which the
// checks on text[0] and on used prevent. A number too large even for long long is caught as an
// exception and reported as no number.
long long number_of(const std::string& text, long long low, long long high, const std::string& name) {
    if (text.empty()) wrong("no value for " + name);
    size_t used = 0;
    long long v = 0;
    // decimal, as the text writes numbers: leading zeros change nothing
    if (text[0] != '-' && !std::isdigit(static_cast<unsigned char>(text[0]))) wrong("not a number for " + name + ": " + text);
    try {
        v = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        wrong("not a number for " + name + ": " + text);
    }
    if (used != text.size()) wrong("not a number for " + name + ": " + text);
    if (v < low || v > high) wrong("value " + text + " does not fit " + name);
    return v;
}

// A flag word: written as 0x and hexadecimal digits, read so or as a decimal number.
long long flag_word_of(const std::string& text, long long high, const std::string& name) {
    if (text.rfind("0x", 0) != 0) return number_of(text, 0, high, name);
    std::string digits = text.substr(2);
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        wrong("not a number for " + name + ": " + text);
    // At most eight hex digits have come this far, so the value is no more than 0xFFFFFFFF and
    // stoll can neither overflow nor stop early.
    long long v = std::stoll(digits, nullptr, 16);
    if (v > high) wrong("value " + text + " does not fit " + name);
    return v;
}

// For example, -12.375 gives units -12 and a fraction of 375, which is 3 eighths, so -96 - 3 =
// -99. The sign is kept apart from the units because -0.5 has units 0 and would otherwise lose it;
// with it the result is -4.
int eighths_of(const std::string& text, const std::string& name) {
    // a coordinate in units with at most three decimals, exact in eighths
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    bool negative = !whole.empty() && whole[0] == '-';
    long long units = number_of(whole == "-" ? "0" : whole, -4096, 4095, name);
    long long fraction = 0;  // thousandths
    if (dot != std::string::npos) {
        std::string digits = text.substr(dot + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            wrong("not a coordinate for " + name + ": " + text);
        while (digits.size() < 3) digits += "0";
        // The digits have been filled up to three, so .5 counts as 500 thousandths and not as 5.
        fraction = std::stoll(digits);
    }
    // An eighth is 125 thousandths. A value between two eighths is refused, not rounded: .3 leaves
    // 300 % 125 = 50.
    if (fraction % 125) wrong("value " + text + " is no eighth of a unit for " + name);
    long long v = units * 8 + (negative ? -1 : 1) * (fraction / 125);
    // The bounds on the units let through one case too many at the lower end: -4096.125 makes
    // -32769, which no longer fits a short.
    if (v < -32768 || v > 32767) wrong("value " + text + " does not fit " + name);
    return static_cast<int>(v);
}

// Empty parts are kept, so 1,,2 gives three parts and an empty text gives one. The callers see a
// wrong count, or number_of refuses the empty part.
std::vector<std::string> list_of(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Two digits make a byte, the high one first: 0aFF gives 10 and 255. An empty text gives no bytes
// and is no error.
std::vector<uint8_t> bytes_of_hex(const std::string& text, const std::string& name) {
    if (text.size() % 2) wrong("an odd number of hex digits for " + name);
    std::vector<uint8_t> out;
    for (size_t k = 0; k < text.size(); k += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[k])) || !std::isxdigit(static_cast<unsigned char>(text[k + 1])))
            wrong("not hex for " + name + ": " + text);
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(k, 2), nullptr, 16)));
    }
    return out;
}

// The fields of a message line by name, each taken once.
class fields {
public:
    // from skips the leading words the caller has dealt with, such as the message's name. The
    // words are copied, so the list may go away.
    explicit fields(const std::vector<word>& words, size_t from) {
        for (size_t k = from; k < words.size(); ++k) items_.emplace_back(words[k]);
    }
    // Takes the first match only. A field given twice leaves its second copy untaken, and done
    // then refuses the line.
    std::optional<std::string> take(const std::string& key) {
        for (auto& w : items_)
            if (!w.taken && w.key == key) {
                w.taken = true;
                return w.value;
            }
        return std::nullopt;
    }
    std::string need(const std::string& key) {
        auto v = take(key);
        if (v) return *v;
        // a field of a name like it is the one misspelled
        for (const auto& w : items_)
            if (!w.taken && !w.key.empty() && edit_distance(w.key, key) <= 2) wrong("unknown field " + w.key);
        wrong("no " + key);
    }
    // Whether the line has the field, not taking it.
    bool has(const std::string& key) const {
        for (const auto& w : items_)
            if (!w.taken && w.key == key) return true;
        return false;
    }
    bool flag(const std::string& name) {
        for (auto& w : items_)
            if (!w.taken && w.key.empty() && w.value == name) return w.taken = true;
        return false;
    }
    // Takes the words without a key from left to right, quoted or not, so repeated calls read a
    // run of values in order, as the counts of an inventory.
    std::optional<std::string> take_plain() {
        for (auto& w : items_)
            if (!w.taken && w.key.empty()) {
                w.taken = true;
                return w.value;
            }
        return std::nullopt;
    }
    // Only a word in quotes counts as a text; a bare word is passed over and left for done to
    // refuse.
    std::optional<std::string> take_string() {
        for (auto& w : items_)
            if (!w.taken && w.key.empty() && w.quoted) {
                w.taken = true;
                return w.value;
            }
        return std::nullopt;
    }
    // Called once a message has taken what it knows, so that a misspelled, repeated or misplaced
    // word is an error instead of being lost in silence.
    void done() const {
        for (const auto& w : items_)
            if (!w.taken) wrong("unknown field " + (w.key.empty() ? w.value : w.key));
    }

private:
    struct item : word {
        bool taken = false;
        explicit item(const word& w) : word(w) {}
    };
    std::vector<item> items_;
};

// Appends little-endian values to a vector it only refers to, which must outlive it. The casts
// keep the low bits and check nothing, so callers bring the value into range first; signed and
// unsigned share the bytes, and s16 writes FF FF for both -1 and 65535.
struct byte_writer {
    std::vector<uint8_t>& out;
    void u8(long long v) { out.push_back(static_cast<uint8_t>(v)); }
    void s16(long long v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void s32(long long v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    void text(const std::string& s) {
        // The text is ended by a zero byte on the wire, so one inside it would cut it short and
        // leave the rest to be read as something else.
        if (s.find('\0') != std::string::npos) wrong("a text holds a NUL");
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    void bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
};

// "x,y,z" as three shorts of eighths.
void write_three_coordinates(const std::string& text, const std::string& name, byte_writer& w) {
    auto parts = list_of(text);
    if (parts.size() != 3) wrong("three coordinates for " + name);
    for (const auto& p : parts) w.s16(eighths_of(p, name));
}

// An entity delta from its fields.
void write_entity(fields& f, int number, bool end_of_list, byte_writer& w) {
    // The header stands before the fields on the wire but depends on which of them are there, so
    // the fields are gathered in body while their bits add up.
    uint32_t bits = 0;
    std::vector<uint8_t> body;
    byte_writer b{body};
    if (!end_of_list) {
        if (f.flag("remove")) bits |= u_remove;
        // The order of the table is the order of the bytes; the order of the fields on the line
        // does not matter.
        for (const auto& row : entity_fields) {
            auto v = f.take(row.name);
            if (!v) continue;
            switch (row.form) {
                case ent_form::byte:
                    bits |= row.bit;
                    b.u8(number_of(*v, 0, 255, row.name));
                    break;
                case ent_form::word:
                    bits |= row.bit;
                    b.s16(row.kind == text_kind::coordinate ? eighths_of(*v, row.name) : number_of(*v, 0, 65535, row.name));
                    break;
                case ent_form::triple:
                    bits |= row.bit;
                    write_three_coordinates(*v, row.name, b);
                    break;
                case ent_form::pair: {
                    // A pair may name its width after "@": 5@4 writes 5 in four bytes, while a
                    // plain 5 takes the width shortest_pair picks. This keeps a value that was
                    // stored wider than it had to be.
                    size_t at = v->find('@');
                    long long value = number_of(v->substr(0, at), -2147483648LL, 4294967295LL, row.name);
                    int width = at == std::string::npos ? shortest_pair(static_cast<int32_t>(value))
                                                        : static_cast<int>(number_of(v->substr(at + 1), 1, 4, row.name));
                    if (width == 3) wrong(std::string("no width 3 for ") + row.name);
                    // A width given by hand can be too small, as in 300@1, and would cut the value
                    // off.
                    if ((width == 1 && (value < 0 || value > 255)) || (width == 2 && (value < -32768 || value > 32767)))
                        wrong("value " + *v + " does not fit " + row.name);
                    // Two bits tell the width: the first alone is one byte, the second alone two,
                    // and both together four.
                    bits |= width == 1 ? row.bit : width == 2 ? row.bit2 : (row.bit | row.bit2);
                    if (width == 1) b.u8(value);
                    if (width == 2) b.s16(value);
                    if (width == 4) b.s32(value);
                    break;
                }
            }
        }
    }
    uint32_t header = shortest_header(bits, number);
    // Given bits replace the computed header, so that a header longer than needed comes out as it
    // was. They must still agree with the fields, as the body is already laid out by those.
    if (auto given = f.take("bits")) {
        uint32_t wanted = static_cast<uint32_t>(flag_word_of(*given, 0xFFFFFFFFLL, "bits"));
        // the odd header may add bits that change nothing, never take away a field's
        const uint32_t header_only = entity_header_bits | entity_unused_bits;
        if ((wanted & ~header_only) != (bits & ~header_only) && !end_of_list) wrong("bits that do not match the fields");
        if (!end_of_list && (wanted & u_remove) != (bits & u_remove)) wrong("bits that do not match the fields");
        // Without the 16-bit flag the number goes out as a single byte, which would turn 300 into
        // 44.
        if (((wanted & u_number16) == 0) && (number > 255 || number < 0)) wrong("bits without the 16-bit number");
        header = wanted;
    }
    f.done();
    // The low byte comes first, and a higher one follows only where its morebits flag is set in
    // the header. The number and then the fields stand behind it.
    w.u8(header & 0xFF);
    if (header & u_morebits1) w.u8((header >> 8) & 0xFF);
    if (header & u_morebits2) w.u8((header >> 16) & 0xFF);
    if (header & u_morebits3) w.u8(header >> 24);
    if (header & u_number16)
        w.s16(number);
    else
        w.u8(number);
    w.bytes(body);
}

// A whole demo text, line by line.
class text_reader {
public:
    explicit text_reader(size_t blocksize) : blocksize_(blocksize) {}

    std::vector<uint8_t> read(const std::string& text, const char* path) {
        path_ = path;
        size_t at = 0;
        // a byte-order mark, as editors on some systems write it, is no part of the text
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
        std::string line;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // A last line without its newline is still taken; at then passes the size and ends the
            // loop.
            if (end == std::string::npos) end = text.size();
            line.assign(text, at, end - at);
            // a line ended by CR LF is the line without the CR
            if (!line.empty() && line.back() == '\r') line.pop_back();
            at = end + 1;
            ++line_number_;
            try {
                take(line);
            } catch (const text_error& e) {
                error("%s:%ld: %s", path, line_number_, e.what.c_str());
            }
        }
        try {
            // Checked before close_block, which would otherwise write out a block whose entity
            // list is not ended.
            if (in_entities_) wrong("a packetentities without its end");
            close_block();
            // a text cut short would make a demo cut short without a word
            if (!after_end_) wrong("the text ends without its end or noend line");
        } catch (const text_error& e) {
            error("%s:%ld: %s", path, line_number_ > 0 ? line_number_ : 1, e.what.c_str());
        }
        // out_ is a member and would be copied without the move. It is given away here, so a
        // reader serves for one text.
        return std::move(out_);
    }

private:
    void close_block() {
        // Nothing is open before the first block line. A block that was begun but got no messages
        // is still written, with a length of 0.
        if (!in_block_) return;
        if (block_.size() > blocksize_) {
            // players skip a block over the size they take
            error("%s:%ld: block %ld is %zu bytes, over the block size %zu", path_, block_line_, blocks_, block_.size(),
                  blocksize_);
        }
        // The length goes in front of the bytes and is known only now, which is why a block is
        // gathered apart from out_.
        byte_writer w{out_};
        w.s32(static_cast<long long>(block_.size()));
        w.bytes(block_);
        block_.clear();
        in_block_ = false;
    }

    // What a line may be depends on where it stands, and the order of the tests matters: after the
    // end only raw lines count, inside a packetentities only entity and end, and only then come
    // block, end and the messages. An end line inside a list thus closes the list and not the
    // demo.
    void take(const std::string& line) {
        std::vector<word> words = words_of(line);
        if (words.empty()) return;
        if (!words[0].key.empty()) wrong("a line that names no message");
        const std::string& name = words[0].value;
        fields f(words, 1);
        if (after_end_) {
            if (name != "raw") wrong("only raw bytes after the end");
            auto b = bytes_of_hex(f.take_plain().value_or(""), "raw");
            f.done();
            // These bytes follow the end as they are, with no length before them.
            out_.insert(out_.end(), b.begin(), b.end());
            return;
        }
        if (in_entities_) {
            byte_writer w{block_};
            if (name == "entity") {
                // A number left out becomes an empty text, which number_of refuses.
                int number = static_cast<int>(number_of(f.take_plain().value_or(""), -32768, 32767, "entity"));
                if (number == 0) wrong("entity 0 ends the list: write end");
                write_entity(f, number, false, w);
                return;
            }
            if (name == "end") {
                // The number may be left out, and 0 is the only one allowed. write_entity then
                // takes no fields but still accepts bits, so an odd header on the end of the list
                // is kept.
                int number = static_cast<int>(number_of(f.take_plain().value_or("0"), 0, 0, "end"));
                write_entity(f, number, true, w);
                in_entities_ = false;
                return;
            }
            wrong("a packetentities without its end");
        }
        if (name == "block") {
            close_block();
            in_block_ = true;
            ++blocks_;
            block_line_ = line_number_;
            return;  // its number and length are told, not read: the messages make the block
        }
        if (name == "end" || name == "noend") {
            close_block();
            f.done();
            // The end marker is a length of -1, four 0xFF bytes. A noend line leaves it out, for a
            // demo that has none.
            if (name == "end") byte_writer{out_}.s32(-1);
            after_end_ = true;
            return;
        }
        if (!in_block_) wrong("a message outside a block");
        if (name == "raw") {
            // Raw bytes go into the block unchecked, so they can hold what no message line can
            // express.
            auto b = bytes_of_hex(f.take_plain().value_or(""), "raw");
            f.done();
            block_.insert(block_.end(), b.begin(), b.end());
            return;
        }
        message(name, f);
    }

    void message(const std::string& name, fields& f) {
        // A name that is not found gives type -1, which the next test refuses together with
        // svc_bad.
        const message_row* named = message_named(name.c_str());
        const int type = named ? named->number : -1;
        if (type <= svc_bad || type == svc_deltapacketentities) wrong("an unknown message " + name);
        byte_writer w{block_};
        w.u8(type);
        // Shared by the messages that carry a text, which has to be in quotes.
        auto text = [&f] {
            auto s = f.take_string();
            if (!s) wrong("no text");
            return *s;
        };
        switch (type) {
            case svc_muzzleflash:
            case svc_muzzlflash2:
                w.s16(number_of(f.need("entity"), -32768, 32767, "entity"));
                w.u8(number_of(f.need("weapon"), 0, 255, "weapon"));
                break;
            case svc_temp_entity: {
                long long t = number_of(f.need("type"), 0, 55, "type");
                auto data = bytes_of_hex(f.need("data"), "data");
                if (!temp_entity_known(static_cast<unsigned>(t))) wrong("temp_entity type 31 has no size");
                size_t len = temp_entity_length(static_cast<unsigned>(t), data.size() >= 2 ? data.data() : nullptr);
                // len counts the message's type byte and the temp_entity type as well, so a length
                // of 5 calls for 3 bytes of data.
                if (data.size() + 2 != len) wrong("temp_entity type " + std::to_string(t) + " takes " + std::to_string(len - 2) + " bytes");
                w.u8(t);
                w.bytes(data);
                break;
            }
            case svc_layout:
            case svc_stufftext:
            case svc_centerprint: w.text(text()); break;
            case svc_inventory:
                // The message has no count of its own, so exactly 256 shorts, 512 bytes, must be
                // there; a 257th word stays untaken and done refuses it.
                for (int k = 0; k < 256; ++k) {
                    auto v = f.take_plain();
                    if (!v) wrong("an inventory of fewer than 256 counts");
                    w.s16(number_of(*v, -32768, 32767, "inventory"));
                }
                break;
            case svc_nop:
            case svc_disconnect:
            case svc_reconnect: break;
            case svc_sound: {
                unsigned implied = 0;
                std::vector<uint8_t> body;
                byte_writer b{body};
                long long number = number_of(f.need("number"), 0, 255, "number");
                // As with entities, the table sets the order of the bytes, and the fields found on
                // the line make up the flags that go before them.
                for (const auto& s : sound_fields) {
                    auto v = f.take(s.name);
                    if (!v) continue;
                    implied |= s.bit;
                    if (s.width == 6) {
                        write_three_coordinates(*v, s.name, b);
                    } else if (s.width == 2) {
                        b.s16(number_of(*v, 0, 65535, s.name));
                    } else {
                        b.u8(number_of(*v, 0, 255, s.name));
                    }
                }
                unsigned flags = implied;
                if (auto given = f.take("flags")) {
                    flags = static_cast<unsigned>(flag_word_of(*given, 255, "flags"));
                    // Given flags may differ from the computed ones only in bits outside
                    // sound_defined.
                    if ((flags & sound_defined) != implied) wrong("flags that do not match the fields");
                }
                w.u8(flags);
                w.u8(number);
                w.bytes(body);
                break;
            }
            case svc_print:
                w.u8(number_of(f.need("level"), 0, 255, "level"));
                w.text(text());
                break;
            case svc_serverdata: {
                w.s32(number_of(f.need("protocol"), -2147483648LL, 2147483647LL, "protocol"));
                w.s32(number_of(f.need("servercount"), -2147483648LL, 2147483647LL, "servercount"));
                long long kind = number_of(f.need("demo"), 0, 255, "demo");
                w.u8(kind);
                // Kept for the frame lines that follow, until another serverdata changes it.
                demo_kind_ = static_cast<uint8_t>(kind);
                w.text(f.need("game"));
                w.s16(number_of(f.need("player"), -32768, 32767, "player"));
                w.text(f.need("map"));
                break;
            }
            case svc_configstring:
                w.s16(number_of(f.need("index"), -32768, 32767, "index"));
                w.text(text());
                break;
            case svc_spawnbaseline: {
                int number = static_cast<int>(number_of(f.take_plain().value_or(""), -32768, 32767, "spawnbaseline"));
                write_entity(f, number, false, w);
                // Returns past the done below, as write_entity has called it already.
                return;
            }
            case svc_download: {
                long long size = number_of(f.need("size"), -1, 32767, "size");
                w.s16(size);
                w.u8(number_of(f.need("percent"), 0, 255, "percent"));
                auto data = bytes_of_hex(f.take("data").value_or(""), "data");
                // The data must hold exactly size bytes, since the size is what tells where the
                // message ends; -1 goes with no data at all.
                if (size != -1 && data.size() != static_cast<size_t>(size)) wrong("download data of another size");
                if (size == -1 && !data.empty()) wrong("download data without a size");
                w.bytes(data);
                break;
            }
            case svc_playerinfo: {
                unsigned implied = 0;
                std::vector<uint8_t> body;
                byte_writer b{body};
                for (const auto& row : player_fields) {
                    auto v = f.take(row.name);
                    if (!v) continue;
                    implied |= row.bit;
                    auto parts = list_of(*v);
                    // The count is fixed by the row and not written to the wire, so a value too
                    // many or too few would shift what follows.
                    if (parts.size() != row.count) wrong(std::string("another count of values for ") + row.name);
                    for (const auto& p : parts) {
                        if (row.kind == text_kind::coordinate)
                            b.s16(eighths_of(p, row.name));
                        else if (row.width == 1)
                            b.u8(row.is_signed ? number_of(p, -128, 127, row.name) : number_of(p, 0, 255, row.name));
                        else
                            b.s16(row.is_signed ? number_of(p, -32768, 32767, row.name) : number_of(p, 0, 65535, row.name));
                    }
                }
                unsigned flags = implied;
                if (auto given = f.take("flags")) {
                    flags = static_cast<unsigned>(flag_word_of(*given, 0xFFFF, "flags"));
                    // The top bit of the 16 stands for no field here, so the text may set it
                    // freely; the other 15 must match.
                    if ((flags & 0x7FFF) != implied) wrong("flags that do not match the fields");
                }
                w.s16(flags);
                w.bytes(body);
                // One bit for an index, then the values in order: stats=1:100,3:25 gives the mask
                // 2 + 8 = 10 and the shorts 100 and 25. Without stats the mask is still written,
                // as 0.
                uint32_t mask = 0;
                std::vector<uint8_t> values;
                byte_writer v{values};
                if (auto stats = f.take("stats")) {
                    int last = -1;
                    for (const auto& p : list_of(*stats)) {
                        size_t colon = p.find(':');
                        if (colon == std::string::npos) wrong("a statistic without its index: " + p);
                        int index = static_cast<int>(number_of(p.substr(0, colon), 0, 31, "stats"));
                        // The values carry no index on the wire and are matched to the mask's bits
                        // from the lowest up, so the indexes must rise; this refuses a repeated
                        // one too.
                        if (index <= last) wrong("statistics out of order");
                        last = index;
                        mask |= 1u << index;
                        v.s16(number_of(p.substr(colon + 1), -32768, 32767, "stats"));
                    }
                }
                w.s32(static_cast<int32_t>(mask));
                w.bytes(values);
                break;
            }
            case svc_packetentities:
                // Only the type byte is written here; the entity lines that follow add the list to
                // the same block, up to its end line.
                in_entities_ = true;
                break;
            case svc_frame: {
                w.s32(number_of(f.need("seq"), -2147483648LL, 2147483647LL, "seq"));
                // the frame as the level's serverdata has the walk read it
                const bool server_demo = demo_kind_ == server_demo_kind;
                // has looks without taking, so that delta is still there to be taken below.
                if (server_demo && f.has("delta")) wrong("a frame of a demo recorded by a server has its seq alone");
                if (!server_demo && !f.has("delta")) wrong("a frame of this demo needs its delta, suppress and areabits");
                if (auto delta = f.take("delta")) {
                    w.s32(number_of(*delta, -2147483648LL, 2147483647LL, "delta"));
                    w.u8(number_of(f.need("suppress"), 0, 255, "suppress"));
                    auto areas = bytes_of_hex(f.take("areabits").value_or(""), "areabits");
                    // Their count is written as a single byte. With areabits left out it is 0.
                    if (areas.size() > 255) wrong("more than 255 area bytes");
                    w.u8(static_cast<long long>(areas.size()));
                    w.bytes(areas);
                }
                break;
            }
            default: wrong("an unknown message " + name);
        }
        f.done();
    }

    std::vector<uint8_t> out_;
    std::vector<uint8_t> block_;
    // the demo kind of the level's serverdata: frames of a server's demo are short
    uint8_t demo_kind_ = 0;
    bool in_block_ = false;
    // Set only while a block is open, and no block line is taken until the list has ended, so a
    // list cannot run over into another block.
    bool in_entities_ = false;
    bool after_end_ = false;
    long line_number_ = 0;
    const size_t blocksize_;
    const char* path_ = "";
    // the blocks begun so far, and the line of the last one's block line
    long blocks_ = 0;
    long block_line_ = 0;
};

}  // namespace

std::vector<uint8_t> undump_text(const char* path, size_t blocksize) {
    // read as a demo is: a regular file only, never waiting on a pipe or a device
    input_file in(path);
    std::string text;
    char piece[65536];
    for (size_t n; (n = in.read(reinterpret_cast<uint8_t*>(piece), sizeof piece)) > 0;) text.append(piece, n);
    // read gives 0 at the end of the file and on a failure alike, so the failure is asked for
    // before the text is parsed as if whole.
    if (in.failed()) error("read error in %s: %s", path, in.failure().c_str());
    text_reader reader(blocksize);
    return reader.read(text, path);
}

}  // namespace vorlix
