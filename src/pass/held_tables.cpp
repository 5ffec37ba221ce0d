/*
 * Keeps two copies of a level's texts and inventory, one for the demo read and one for a window's
 * demo, and writes the messages that make the second equal the first. The handlers note changes as
 * pointers into the block being walked; end_block copies them into the sets and drops the
 * pointers. It therefore has to run before the block's bytes are overwritten, and write_difference
 * before it, so that the current block's own messages are left out.
 */
#include "pass/held_tables.hpp"

#include <cstring>

#include "common/byte_order.hpp"
#include "pass/demo_blocks.hpp"
#include "wire/messages.hpp"

namespace vorlix {

void level_tables::clear() {
    for (std::string& s : configstrings) s.clear();
    layout.clear();
    std::memset(inventory, 0, sizeof inventory);
}

// The noted changes go too: a configstring that comes before the serverdata in the same block
// would otherwise enter the new level at end_block.
void held_tables::begin_level() {
    read_.clear();
    kept_.clear();
    block_changes_.clear();
}

void held_tables::note_configstring(int index, std::string_view text) {
    // a player refuses a number outside its table
    if (index < 0 || index >= configstring_count) return;
    block_changes_.push_back({table::configstring, index, reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void held_tables::note_layout(std::string_view text) {
    block_changes_.push_back({table::layout, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// No length is passed, so 512 bytes have to be readable at bytes; msg_inventory checks that before
// it calls.
void held_tables::note_inventory(const uint8_t* bytes) {
    block_changes_.push_back({table::inventory, 0, bytes, level_tables::inventory_bytes});
}

void held_tables::apply(level_tables& to, const change& c) {
    const char* text = reinterpret_cast<const char*>(c.text);
    switch (c.kind) {
        case table::configstring: to.configstrings[static_cast<size_t>(c.index)].assign(text, c.length); break;
        case table::layout: to.layout.assign(text, c.length); break;
        case table::inventory: std::memcpy(to.inventory, c.text, c.length); break;
    }
}

// The changes are applied in the order noted, so of two texts for one index in a block the later
// one stays.
void held_tables::end_block(bool kept_without_frame) {
    for (const change& c : block_changes_) {
        apply(read_, c);
        if (kept_without_frame) apply(kept_, c);
    }
    block_changes_.clear();
}

namespace {
// Messages gathered into blocks of at most a block size.
class block_filler {
public:
    block_filler(demo_sink& out, uint8_t* scratch, size_t block_size) : out_(out), block_(scratch), size_(block_size) {}
    // A message of head and text, the text ended by a 0 where asked.
    void add(const uint8_t* head, size_t head_length, const uint8_t* text, size_t length, bool ended) {
        const size_t n = head_length + length + (ended ? 1 : 0);
        // Flushing before the copy keeps a message whole: with a size of 1392 and 1300 bytes used,
        // 100 more would make 1400, so they open the next block.
        if (used_ + n > size_) flush();
        std::memcpy(block_ + used_, head, head_length);
        if (length > 0) std::memcpy(block_ + used_ + head_length, text, length);
        if (ended) block_[used_ + head_length + length] = 0;
        used_ += n;
    }
    void flush() {
        if (used_ == 0) return;
        write_block(out_, block_, used_);
        used_ = 0;
        ++blocks;
    }
    long blocks = 0;

private:
    demo_sink& out_;
    uint8_t* block_;
    size_t size_;
    size_t used_ = 0;
};
}  // namespace

long held_tables::write_difference(demo_sink& out, uint8_t* scratch, size_t block_size) const {
    block_filler blocks(out, scratch, block_size);
    for (size_t i = 0; i < read_.configstrings.size(); ++i) {
        const std::string& text = read_.configstrings[i];
        // A text that has become empty differs too and is sent: 3 bytes of head and the ending 0,
        // 4 in all.
        if (text == kept_.configstrings[i]) continue;
        uint8_t head[3] = {svc_configstring};
        putshort(head + 1, static_cast<int16_t>(i));
        blocks.add(head, 3, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
    }
    if (read_.layout != kept_.layout) {
        const uint8_t head = svc_layout;
        blocks.add(&head, 1, reinterpret_cast<const uint8_t*>(read_.layout.data()), read_.layout.size(), true);
    }
    if (std::memcmp(read_.inventory, kept_.inventory, sizeof read_.inventory) != 0) {
        const uint8_t head = svc_inventory;
        blocks.add(&head, 1, read_.inventory, sizeof read_.inventory, false);
    }
    blocks.flush();
    return blocks.blocks;
}

}  // namespace vorlix
