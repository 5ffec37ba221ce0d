#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "facts/demo_events.hpp"

namespace vorlix {

class demo_sink;

// What a player holds of a level beside its frames: the configstrings (models, sounds, images,
// skins, the status bar and the game's own texts), the last layout and the last inventory. A
// player clears them at every serverdata and keeps each until it is sent again.
struct level_tables {
    static constexpr size_t inventory_bytes = 512;
    std::vector<std::string> configstrings = std::vector<std::string>(configstring_count);
    std::string layout;
    uint8_t inventory[inventory_bytes] = {};

    void clear();
};

// A rewrite that keeps a window of the frames (-range, -cut, -clips) leaves out the blocks
// before it, and with them the tables they sent during play. Two sets follow the level: what the
// demo read has given the player by now, and what a window's demo has, which before its first
// frame is what the kept blocks without a frame gave. Before that first frame the difference is
// sent in blocks of its own. A block's messages count once the block is done, so that the
// difference is the one before the block that holds the frame.
class held_tables {
public:
    // A serverdata: the player starts afresh, and what came before it in its block is gone.
    void begin_level();
    // The messages of the block being walked; their texts stay in the block until it ends.
    void note_configstring(int index, std::string_view text);
    void note_layout(std::string_view text);
    void note_inventory(const uint8_t* bytes);
    // The block is done; kept_without_frame: it has no frame and reaches a window's demo before
    // its first frame.
    void end_block(bool kept_without_frame);
    // Writes to out, in blocks of at most block_size bytes built in scratch, the messages that
    // bring what a window's demo holds before the block being walked to what the player holds
    // then: each configstring that differs, in the order of their numbers, then the layout and
    // the inventory where they differ. How many blocks.
    long write_difference(demo_sink& out, uint8_t* scratch, size_t block_size) const;

private:
    enum class table : uint8_t { configstring, layout, inventory };
    struct change {
        table kind;
        int index;
        const uint8_t* text;
        size_t length;
    };
    static void apply(level_tables& to, const change& c);
    level_tables read_;
    level_tables kept_;
    std::vector<change> block_changes_;
};

}  // namespace vorlix
