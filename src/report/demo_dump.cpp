/*
 * Turns a demo into lines of text, block by block and, within a block, message by message.
 * dump_demo reads each block's four length bytes and then its data, and hands the data to a dumper
 * that lives for the whole demo. The dumper's block() asks message() for the text and length of
 * the message at its cursor, prints the text and steps on by the length. Bytes that do not fit
 * this scheme, inside a block or after the last one, go out as raw hex, so they stay in the text.
 */
#include "report/demo_dump.hpp"

#include <cstring>
#include <string_view>

#include "common/byte_cursor.hpp"
#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "common/play_time.hpp"
#include "io/input_file.hpp"
#include "recording/recording_layout.hpp"
#include "report/text_forms.hpp"
#include "wire/messages.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

namespace {

// ---- text of values

std::string hex(const uint8_t* p, size_t n) {
    // Two lower-case digits a byte and nothing between them: the bytes 10 and 255 give "0aff". No
    // bytes give an empty text.
    std::string out;
    char two[3];
    for (size_t k = 0; k < n; ++k) {
        std::snprintf(two, sizeof two, "%02x", p[k]);
        out += two;
    }
    return out;
}

// A coordinate: eighths of a unit on the wire, exact in decimal.
std::string coordinate(int eighths) {
    // The sign is written by itself, because -3 / 8 is 0 and would lose it: -3 gives "-0.375", -13
    // gives "-1.625" and 16 a plain "2".
    int a = eighths < 0 ? -eighths : eighths;
    std::string text;
    if (eighths < 0) text.push_back('-');
    text.append(std::to_string(a / 8));
    if (a % 8) {
        static constexpr const char* fractions[] = {"", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
        text += fractions[a % 8];
    }
    return text;
}

// Three coordinates of three shorts at offset, as "x,y,z".
std::string three_coordinates(const byte_cursor& c, size_t at) {
    return coordinate(getshort(c.at(at, 2))) + "," + coordinate(getshort(c.at(at + 2, 2))) + "," +
           coordinate(getshort(c.at(at + 4, 2)));
}

std::string hex_word(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Holds what one message leaves for later ones: the kind of demo, which decides how a frame is
// laid out, and the count of levels and frames that the play time comes from. Blocks must
// therefore reach one dumper in the order of the demo.
class dumper {
public:
    explicit dumper(std::FILE* out) : out_(out) {}

    void block(long number, const uint8_t* data, size_t len) {
        std::fprintf(out_, "block %ld %zu\n", number, len);
        byte_cursor c{data, data + len, "demo"};
        while (c.left() > 0) {
            std::string line;
            size_t used = 0;
            // The line is printed after message() has returned, so a message that throws halfway
            // leaves none of its text behind and its bytes go out whole as raw.
            try {
                used = message(c, line);
            } catch (const fatal&) {
                used = 0;
            }
            if (used == 0) {
                // what the walk cannot name goes as it is
                raw(c.pos, c.left());
                // The length of a message is what leads to the next one; without it the rest of
                // the block cannot be split. The next block starts afresh.
                break;
            }
            std::fprintf(out_, "  %s\n", line.c_str());
            c.pos += used;
        }
    }

    void raw(const uint8_t* p, size_t n) {
        // At most 32 bytes a line: 70 bytes make lines of 32, 32 and 6, and no bytes make no line.
        for (size_t k = 0; k < n; k += 32) std::fprintf(out_, "  raw %s\n", hex(p + k, n - k < 32 ? n - k : 32).c_str());
    }

private:
    // The text of the message at c, and its length; 0 for one that breaks the rules.
    size_t message(const byte_cursor& c, std::string& line) {
        // Measured with the kind in force before this message. The cases below take their offsets
        // from the type byte at 0, and those whose data runs to the end of the message rely on len
        // for its size.
        const size_t len = message_length(c, message_context{static_cast<uint8_t>(kind_)});
        if (len == 0) return 0;
        const unsigned type = *c.pos;
        line = message_rows[type].name;
        auto text_at = [&](size_t offset) {
            line.push_back(' ');
            // text_length counts the closing NUL, which is left out of the quoted text.
            line.append(quoted(c.pos + offset, c.text_length(offset) - 1));
        };
        switch (type) {
            case svc_muzzleflash:
            case svc_muzzlflash2:
                line += " entity=" + std::to_string(getshort(c.at(1, 2))) + " weapon=" + std::to_string(*c.at(3, 1));
                break;
            case svc_temp_entity:
                line += " type=" + std::to_string(*c.at(1, 1)) + " data=" + hex(c.at(2, len - 2), len - 2);
                break;
            case svc_layout:
            case svc_stufftext:
            case svc_centerprint: text_at(1); break;
            case svc_inventory:
                // 256 shorts from offset 1, the last at 511; each is printed, zeros too.
                for (int k = 0; k < 256; ++k) line += " " + std::to_string(getshort(c.at(1 + 2 * static_cast<size_t>(k), 2)));
                break;
            case svc_nop:
            case svc_disconnect:
            case svc_reconnect: break;
            case svc_sound: sound(c, line); break;
            case svc_print:
                line += " level=" + std::to_string(*c.at(1, 1));
                text_at(2);
                break;
            case svc_serverdata: {
                line += " protocol=" + std::to_string(getlong(c.at(1, 4))) + " servercount=" + std::to_string(getlong(c.at(5, 4))) +
                        " demo=" + std::to_string(*c.at(9, 1));
                // From the next message on, this kind decides the length and the layout, above all
                // whether a frame has its delta, suppress and areabits.
                kind_ = *c.at(9, 1);
                line += " game=";
                // The game's text moves what follows it. With "ctf" game is 4, its NUL included,
                // so the player's short is at 14 and the map at 16, running to the NUL that ends
                // the message.
                size_t game = c.text_length(10);
                line += quoted(c.pos + 10, game - 1);
                line += " player=" + std::to_string(getshort(c.at(10 + game, 2))) + " map=";
                line += quoted(c.pos + 12 + game, len - 12 - game - 1);
                begin_level();
                break;
            }
            case svc_configstring:
                line += " index=" + std::to_string(getshort(c.at(1, 2)));
                text_at(3);
                break;
            case svc_spawnbaseline: entity(c, 1, line); break;
            case svc_download: {
                int size = getshort(c.at(1, 2));
                line += " size=" + std::to_string(size) + " percent=" + std::to_string(*c.at(3, 1));
                // A size of -1 stands for no data at all, so it must not be taken as a byte count;
                // the percent is there either way.
                if (size != -1) line += " data=" + hex(c.at(4, len - 4), len - 4);
                break;
            }
            case svc_playerinfo: player(c, line); break;
            case svc_packetentities: entities(c, line); break;
            case svc_frame: frame(c, line); break;
            default: return 0;
        }
        return len;
    }

    void sound(const byte_cursor& c, std::string& line) {
        unsigned flags = *c.at(1, 1);
        // Gathers the bits that the printed fields already show. The flags are written out just
        // where they hold some other bit, which would otherwise be lost from the text.
        unsigned implied = 0;
        size_t at = 3;
        std::string fields;
        for (const auto& f : sound_fields) {
            if (!(flags & f.bit)) continue;
            implied |= f.bit;
            if (f.width == 6) {
                fields += std::string(" ") + f.name + "=" + three_coordinates(c, at);
            } else {
                int v = f.width == 1 ? *c.at(at, 1) : static_cast<uint16_t>(getshort(c.at(at, 2)));
                fields += std::string(" ") + f.name + "=" + std::to_string(v);
            }
            // The fields lie one after another from offset 3, in the order of sound_fields, and an
            // absent one takes no room; the table's order is thus part of the format.
            at += static_cast<size_t>(f.width);
        }
        if (flags != implied) line += " flags=" + hex_word(flags);
        line += " number=" + std::to_string(*c.at(2, 1)) + fields;
    }

    // One entity delta at offset: its text after line, its length.
    size_t entity(const byte_cursor& c, size_t offset, std::string& line, int* number_out = nullptr) {
        const entity_header h = read_entity_header(c, offset);
        const uint32_t bits = h.bits;
        const int number = h.number;
        // n is where the next field starts, and the header counts into the length returned, so
        // entities() can step from one delta to the next.
        size_t n = offset + h.length;
        if (number_out) *number_out = number;
        line += " " + std::to_string(number);
        // A null number_out marks a baseline, where number 0 does not end anything and its fields
        // are read as usual.
        if (number == 0 && number_out) {
            // the end of a list: only an odd header says more
            if (bits != 0) line += " bits=" + hex_word(bits);
            return n - offset;
        }
        // Written where the header is not the one shortest_header gives for these bits and number,
        // since the fields alone would not tell.
        if (bits != shortest_header(bits, number)) line += " bits=" + hex_word(bits);
        if (bits & u_remove) line += " remove";
        for (const auto& f : entity_fields) {
            int w = field_bytes(f, bits);
            if (w == 0) continue;
            line += std::string(" ") + f.name + "=";
            if (f.form == ent_form::triple) {
                line += three_coordinates(c, n);
            } else if (f.form == ent_form::pair) {
                int32_t v = w == 1 ? *c.at(n, 1) : w == 2 ? getshort(c.at(n, 2)) : getlong(c.at(n, 4));
                line += std::to_string(v);
                // The value alone does not say how many bytes held it. One stored wider than
                // shortest_pair gives has its width added, as "@4" for four bytes.
                if (w != shortest_pair(v)) line += "@" + std::to_string(w);
            } else if (f.kind == text_kind::coordinate) {
                line += coordinate(getshort(c.at(n, 2)));
            } else {
                line += std::to_string(w == 1 ? *c.at(n, 1) : static_cast<uint16_t>(getshort(c.at(n, 2))));
            }
            n += static_cast<size_t>(w);
        }
        return n - offset;
    }

    void entities(const byte_cursor& c, std::string& line) {
        size_t n = 1;
        std::string list = line;
        for (;;) {
            std::string entity_line = "    entity";
            int number = -1;
            n += entity(c, n, entity_line, &number);
            if (number == 0) {
                // Cuts off "    entity", ten characters, and keeps the number: a plain end reads "
                // end 0".
                list += "\n    end" + entity_line.substr(10);  // " 0" and the odd bits, if any
                break;
            }
            list += "\n" + entity_line;
        }
        line = list;
    }

    void player(const byte_cursor& c, std::string& line) {
        unsigned flags = static_cast<uint16_t>(getshort(c.at(1, 2)));
        size_t n = 3;
        unsigned implied = 0;
        std::string fields;
        for (const auto& f : player_fields) {
            // Same scheme as in sound(): absent fields take no room, and bits without a field make
            // the flags appear.
            if (!(flags & f.bit)) continue;
            implied |= f.bit;
            fields += std::string(" ") + f.name + "=";
            for (int k = 0; k < f.count; ++k) {
                int v;
                if (f.width == 1)
                    v = f.is_signed ? static_cast<int8_t>(*c.at(n, 1)) : *c.at(n, 1);
                else
                    v = f.is_signed ? getshort(c.at(n, 2)) : static_cast<uint16_t>(getshort(c.at(n, 2)));
                n += f.width;
                if (k) fields += ",";
                fields += f.kind == text_kind::coordinate ? coordinate(v) : std::to_string(v);
            }
        }
        if (flags != implied) line += " flags=" + hex_word(flags);
        line += fields;
        // One bit for each stat, and a short for each bit set, lowest first: a mask of 5 is
        // followed by two shorts, printed as "0:" and "2:" with their values. A mask of 0 prints
        // nothing.
        uint32_t mask = static_cast<uint32_t>(getlong(c.at(n, 4)));
        n += 4;
        std::string stats;
        for (int i = 0; i < 32; ++i) {
            if (!(mask & (1u << i))) continue;
            if (!stats.empty()) stats.push_back(',');
            stats.append(std::to_string(i)).append(":").append(std::to_string(getshort(c.at(n, 2))));
            n += 2;
        }
        if (!stats.empty()) line += " stats=" + stats;
    }

    void frame(const byte_cursor& c, std::string& line) {
        int32_t sequence = getlong(c.at(1, 4));
        line += " seq=" + std::to_string(sequence);
        // A server demo's frame has just its sequence number here; reading the other fields would
        // take bytes that are not its own.
        if (kind_ != server_demo_kind) {
            size_t areas = *c.at(10, 1);
            line += " delta=" + std::to_string(getlong(c.at(5, 4))) + " suppress=" + std::to_string(*c.at(9, 1)) +
                    " areabits=" + hex(c.at(11, areas), areas);
        }
        // play time as -events and -cut count it
        if (frames_++ == 0) first_ = sequence;
        // Kept for begin_level(), which needs the last number of a level to know how long it ran.
        last_ = sequence;
        // A frame is a tenth of a second: with first_ 100, sequence 137 lies 37 tenths into its
        // level. The subtraction is made in 64 bits, as two 32-bit numbers far apart would
        // overflow. Frames before a serverdata count as level 1.
        line += "  # " + time_text(level_start_ + static_cast<tenths>(int64_t{sequence} - first_)) + " level " +
                std::to_string(level_ > 0 ? level_ : 1);
    }

    void begin_level() {
        // Numbers 100 to 149 make 50 tenths, both ends counted, so the next level starts 50 later.
        // A level without frames adds nothing; first_ and last_ would still be those of an earlier
        // one.
        if (level_++ > 0 && frames_ > 0) level_start_ += static_cast<tenths>(int64_t{last_} - first_ + 1);
        frames_ = 0;
    }

    std::FILE* out_;
    int kind_ = 1;
    long level_ = 0;
    tenths level_start_ = 0;
    long frames_ = 0;
    int32_t first_ = 0;
    int32_t last_ = 0;
};

// ---- reading the text
}  // namespace

void dump_demo(const char* path, std::FILE* out) {
    input_file in(path);
    dumper text(out);
    std::vector<uint8_t> block;
    for (long number = 1;; ++number) {
        uint8_t length_bytes[4];
        // Taken before each read: when next() gives null, the difference is how many bytes did
        // arrive and must still be written.
        size_t before = in.bytes_read();
        const uint8_t* at = in.next(4, length_bytes);
        if (number == 1) {
            // the text is that of demos; a server recording has none
            if (at && std::memcmp(at, recording_magic, 4) == 0)
                found_recording(path);
            std::fprintf(out, "# %s: the text of a demo; vorlix -undump makes the demo again\n", path);
        }
        if (!at) {
            // a demo without its end marker, and what is left of it
            std::fputs("noend\n", out);
            text.raw(length_bytes, in.bytes_read() - before);
            break;
        }
        std::memcpy(length_bytes, at, 4);
        int32_t length = getlong(length_bytes);
        if (length == -1) {
            std::fputs("end\n", out);
            break;
        }
        // Any other negative length cannot be a block's. Its four bytes go out as raw, and the
        // loop at the end writes all that follows them.
        if (length < 0) {
            std::fputs("noend\n", out);
            text.raw(length_bytes, 4);
            break;
        }
        block.resize(static_cast<size_t>(length));
        before = in.bytes_read();
        const uint8_t* data = in.next(static_cast<size_t>(length), block.data());
        if (!data) {
            std::fputs("noend\n", out);
            text.raw(length_bytes, 4);
            text.raw(block.data(), in.bytes_read() - before);
            break;
        }
        text.block(number, data, static_cast<size_t>(length));
    }
    // what follows: the bytes after the end marker, or the rest of a cut block
    uint8_t rest[4096];
    // 4096 is a multiple of 32, so a full buffer ends on a full raw line.
    for (size_t n; (n = in.read(rest, sizeof rest)) > 0;) text.raw(rest, n);
    // A failed read looks like the end of the file to the loops above. It is told apart here,
    // after the text so far has been written.
    if (in.failed()) error("read error in %s: %s", path, in.failure().c_str());
}

}  // namespace vorlix
