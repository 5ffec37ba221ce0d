/*
 * Replays the messages of a demo and keeps the configstrings, layout and inventory as a player
 * would hold them, handing them to a callback at each frame message. walk_tables cuts the demo
 * into length-prefixed blocks and split_messages cuts those into messages; the two lookups are
 * callbacks over that one walk. The callback gets a reference to the running tables, so whatever
 * must outlast the call is copied. Malformed blocks or messages throw.
 */
#include "support/client_tables.hpp"

#include <cstring>
#include <stdexcept>

#include "support/demo_reader.hpp"

namespace reader {

namespace {
int16_t short_at(const bytes& m, size_t at) {
    if (at + 2 > m.size()) throw std::runtime_error("message too short");
    return static_cast<int16_t>(m[at] | (m[at + 1] << 8));
}
int32_t long_at(const bytes& m, size_t at) {
    if (at + 4 > m.size()) throw std::runtime_error("message too short");
    // The top byte is widened to unsigned before its shift, since 128 or more shifted by 24 does
    // not fit an int. Four bytes of FF give -1, the end marker of a demo.
    return static_cast<int32_t>(m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<uint32_t>(m[at + 3]) << 24));
}
std::string text_at(const bytes& m, size_t at) {
    const void* nul = at < m.size() ? std::memchr(m.data() + at, 0, m.size() - at) : nullptr;
    if (!nul) throw std::runtime_error("text without its end");
    return std::string(reinterpret_cast<const char*>(m.data() + at), static_cast<const char*>(nul) - reinterpret_cast<const char*>(m.data() + at));
}
}  // namespace

void walk_tables(const std::vector<uint8_t>& demo, const std::function<void(const frame_place&, const client_tables&)>& at) {
    client_tables now;
    frame_place place;
    // Lives outside the block loop because split_messages sets it at a serverdata and needs it for
    // the frame messages of later blocks.
    int kind = 1;
    size_t pos = 0;
    while (pos + 4 <= demo.size()) {
        const int32_t length = long_at(demo, pos);
        pos += 4;
        if (length == -1) break;
        if (length < 0 || pos + static_cast<size_t>(length) > demo.size()) throw std::runtime_error("bad block");
        bytes block(demo.begin() + static_cast<long>(pos), demo.begin() + static_cast<long>(pos) + length);
        pos += static_cast<size_t>(length);
        for (const bytes& m : split_messages(block, kind)) {
            switch (m[0]) {
                case 12: {
                    // protocol, server count, demo kind, game directory, player number, map
                    now = client_tables{};
                    // The type byte, two 4-byte numbers and the kind fill bytes 0 to 9. With a
                    // game directory "ab" the map then starts at 10 + 2 + 1 + 2 = 15.
                    const std::string game = text_at(m, 10);
                    place.map = text_at(m, 10 + game.size() + 1 + 2);
                    ++place.level;
                    break;
                }
                case 13: {
                    const int index = short_at(m, 1);
                    const std::string text = text_at(m, 3);
                    // Erasing on an empty text makes a cleared string equal to one never set when
                    // two tables are compared.
                    if (text.empty())
                        now.configstrings.erase(index);
                    else
                        now.configstrings[index] = text;
                    break;
                }
                case 4: now.layout = text_at(m, 1); break;
                case 5:
                    for (int k = 0; k < 256; ++k) now.inventory[static_cast<size_t>(k)] = short_at(m, 1 + 2 * static_cast<size_t>(k));
                    break;
                case 20:
                    place.sequence = long_at(m, 1);
                    // Messages that follow the frame in its block are not applied yet; they show
                    // at the next frame.
                    at(place, now);
                    break;
                default: break;
            }
        }
    }
}

std::vector<std::pair<frame_place, client_tables>> tables_at_first_frames(const std::vector<uint8_t>& demo) {
    std::vector<std::pair<frame_place, client_tables>> firsts;
    int level = 0;
    walk_tables(demo, [&](const frame_place& p, const client_tables& t) {
        // Level starts at 0, so frames before the first serverdata are passed over.
        if (p.level == level) return;
        level = p.level;
        firsts.emplace_back(p, t);
    });
    return firsts;
}

client_tables tables_at(const std::vector<uint8_t>& demo, const std::string& map, int32_t sequence) {
    client_tables found;
    bool seen = false;
    walk_tables(demo, [&](const frame_place& p, const client_tables& t) {
        // The walk still runs to the end after the match, so a bad block later in the demo throws
        // here too.
        if (seen || p.map != map || p.sequence != sequence) return;
        found = t;
        seen = true;
    });
    if (!seen) throw std::runtime_error("no frame " + std::to_string(sequence) + " of " + map);
    return found;
}

std::string table_differences(const client_tables& want, const client_tables& got) {
    std::string out;
    std::map<int, std::string> all = want.configstrings;
    // Only the keys of this union matter; the texts are looked up again on both sides.
    all.insert(got.configstrings.begin(), got.configstrings.end());
    for (const auto& [index, text] : all) {
        auto w = want.configstrings.find(index), g = got.configstrings.find(index);
        const std::string a = w == want.configstrings.end() ? "" : w->second, b = g == got.configstrings.end() ? "" : g->second;
        if (a != b) out += "configstring " + std::to_string(index) + ": want \"" + a + "\", got \"" + b + "\"\n";
    }
    if (want.layout != got.layout) out += "layout: want \"" + want.layout + "\", got \"" + got.layout + "\"\n";
    if (want.inventory != got.inventory) out += "inventory differs\n";
    return out;
}

}  // namespace reader
