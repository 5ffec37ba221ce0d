/*
 * Recognizes a death message by trying a fixed table of texts against one printed line. The table
 * is ordered by length at compile time, and read_obituary walks that order, cuts the line into
 * victim and killer around each text, and accepts the first cut whose names pass known. A text
 * that fits with names that do not pass is skipped and the search goes on.
 */
#include "facts/obituaries.hpp"

#include <algorithm>
#include <array>

namespace vorlix {

namespace {

enum class shape { killer, alone };

// One text of the game's obituaries, a row per text (the rows of several means that print the
// same text are one, under the first means): the kill lines name the killer between message
// and message2, the lines of suicides and deaths by the world end "MESSAGE.", and the fallback
// "died.".
struct obituary_text {
    // Chooses the branch in read_obituary: alone anchors the message at the end of the line,
    // killer searches for it inside.
    shape form;
    const char* means;
    std::string_view message;
    // Starts right after the killer's name, with no space between; empty, it fits the end of any
    // line.
    std::string_view message2;
};

// Messages stand without the spaces around them and without the final period, which read_obituary
// checks itself.
constexpr obituary_text texts[] = {
    {shape::alone, "MOD_SUICIDE", "suicides", ""},
    {shape::alone, "MOD_FALLING", "cratered", ""},
    {shape::alone, "MOD_CRUSH", "was squished", ""},
    {shape::alone, "MOD_WATER", "sank like a rock", ""},
    {shape::alone, "MOD_SLIME", "melted", ""},
    {shape::alone, "MOD_LAVA", "does a back flip into the lava", ""},
    {shape::alone, "MOD_EXPLOSIVE", "blew up", ""},
    {shape::alone, "MOD_EXIT", "found a way out", ""},
    {shape::alone, "MOD_TARGET_LASER", "saw the light", ""},
    {shape::alone, "MOD_TARGET_BLASTER", "got blasted", ""},
    {shape::alone, "MOD_BOMB", "was in the wrong place", ""},
    {shape::alone, "MOD_HELD_GRENADE", "tried to put the pin back in", ""},
    {shape::alone, "MOD_HG_SPLASH", "tripped on his own grenade", ""},
    {shape::alone, "MOD_HG_SPLASH", "tripped on her own grenade", ""},
    {shape::alone, "MOD_HG_SPLASH", "tripped on its own grenade", ""},
    {shape::alone, "MOD_R_SPLASH", "blew himself up", ""},
    {shape::alone, "MOD_R_SPLASH", "blew herself up", ""},
    {shape::alone, "MOD_R_SPLASH", "blew itself up", ""},
    {shape::alone, "MOD_BFG_BLAST", "should have used a smaller gun", ""},
    {shape::alone, "MOD_SUICIDE", "killed himself", ""},
    {shape::alone, "MOD_SUICIDE", "killed herself", ""},
    {shape::alone, "MOD_SUICIDE", "killed itself", ""},
    {shape::alone, "MOD_UNKNOWN", "died", ""},
    {shape::killer, "MOD_BLASTER", "was blasted by", ""},
    {shape::killer, "MOD_SHOTGUN", "was gunned down by", ""},
    {shape::killer, "MOD_SSHOTGUN", "was blown away by", "'s super shotgun"},
    {shape::killer, "MOD_MACHINEGUN", "was machinegunned by", ""},
    {shape::killer, "MOD_CHAINGUN", "was cut in half by", "'s chaingun"},
    {shape::killer, "MOD_GRENADE", "was popped by", "'s grenade"},
    {shape::killer, "MOD_G_SPLASH", "was shredded by", "'s shrapnel"},
    {shape::killer, "MOD_ROCKET", "ate", "'s rocket"},
    {shape::killer, "MOD_R_SPLASH", "almost dodged", "'s rocket"},
    {shape::killer, "MOD_HYPERBLASTER", "was melted by", "'s hyperblaster"},
    {shape::killer, "MOD_RAILGUN", "was railed by", ""},
    {shape::killer, "MOD_BFG_LASER", "saw the pretty lights from", "'s BFG"},
    {shape::killer, "MOD_BFG_BLAST", "was disintegrated by", "'s BFG blast"},
    {shape::killer, "MOD_BFG_EFFECT", "couldn't hide from", "'s BFG"},
    {shape::killer, "MOD_HANDGRENADE", "caught", "'s handgrenade"},
    {shape::killer, "MOD_HG_SPLASH", "didn't see", "'s handgrenade"},
    {shape::killer, "MOD_HELD_GRENADE", "feels", "'s pain"},
    {shape::killer, "MOD_TELEFRAG", "tried to invade", "'s personal space"},
    {shape::killer, "MOD_GRAPPLE", "was caught by", "'s grapple"},
};

// The texts, longest message first (then longest message2), so that a name holding the words
// of a shorter message is never taken for it.
constexpr std::array<size_t, std::size(texts)> longest_first() {
    // Sorts indices and leaves texts as it is, by insertion, so that it can run in a constant
    // expression.
    std::array<size_t, std::size(texts)> order{};
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i; j > 0; --j) {
            const obituary_text& a = texts[order[j]];
            const obituary_text& b = texts[order[j - 1]];
            bool longer = a.message.size() > b.message.size() ||
                          (a.message.size() == b.message.size() && a.message2.size() > b.message2.size());
            // The part before j is already sorted, so the first pair in order ends the pass. Equal
            // lengths are not swapped: the lava and "smaller gun" messages both have 30 characters
            // and keep their table order.
            if (!longer) break;
            std::swap(order[j], order[j - 1]);
        }
    return order;
}
constexpr auto text_order = longest_first();

// An empty name never passes. With no names to compare against, any other text does; otherwise the
// match is exact, case included.
bool known(std::string_view name, const std::vector<std::string>& names) {
    if (name.empty()) return false;
    if (names.empty()) return true;
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The result's views point into line, so the caller must keep that text alive while using them.
std::optional<obituary> read_obituary(std::string_view line, const std::vector<std::string>& names) {
    if (line.empty() || line.back() != '\n') return std::nullopt;
    line.remove_suffix(1);
    for (size_t k : text_order) {
        const obituary_text& t = texts[k];
        if (t.form == shape::alone) {
            // "VICTIM MESSAGE."
            if (line.size() < t.message.size() + 3 || line.back() != '.') continue;
            // "Bob melted." loses the period, then the message, then the space, which leaves
            // "Bob". The least length, message plus 3, is one character of name, the space and the
            // period.
            std::string_view head = line.substr(0, line.size() - 1);
            if (!head.ends_with(t.message)) continue;
            head.remove_suffix(t.message.size());
            if (!head.ends_with(' ')) continue;
            head.remove_suffix(1);
            if (known(head, names)) return obituary{head, {}, t.means};
            continue;
        }
        // "VICTIM MESSAGE ATTACKER MESSAGE2": every place the message stands between two spaces
        if (!line.ends_with(t.message2)) continue;
        // "Ann ate Bob's rocket" becomes "Ann ate Bob"; "ate" is found at 4 and ends at 7, so the
        // victim is the first 3 characters and the killer starts at 8.
        std::string_view body = line.substr(0, line.size() - t.message2.size());
        // A name may hold the message too. In "x ate y ate Bob" the first cut gives the killer "y
        // ate Bob"; if that is not a listed name, the second gives "x ate y" and "Bob". With an
        // empty list the first cut wins.
        for (size_t at = body.find(t.message); at != std::string_view::npos; at = body.find(t.message, at + 1)) {
            // Below 2 there is no room for a name and a space, and at 0 the index at - 1 would
            // wrap.
            if (at < 2 || body[at - 1] != ' ') continue;
            size_t after = at + t.message.size();
            if (after + 1 >= body.size() || body[after] != ' ') continue;
            std::string_view victim = body.substr(0, at - 1), killer = body.substr(after + 1);
            if (known(victim, names) && known(killer, names)) return obituary{victim, killer, t.means};
        }
    }
    // Also reached when a text fits but a name in it is not among names, so such a death goes
    // uncounted.
    return std::nullopt;
}

}  // namespace vorlix
