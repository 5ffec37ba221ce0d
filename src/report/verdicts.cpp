/*
 * Writes the one-line verdict on a checked input and returns true only when it says ok. Each
 * function takes the counts gathered by a walk and the failure that ended it, null if none did.
 * The tests run from the gravest finding down and the first that applies gives the line, so their
 * order decides what the user reads. Both keep no state and write only to the stream they are
 * given.
 */
#include "report/verdicts.hpp"

#include "common/error.hpp"

namespace vorlix {

// A walk that ended without a failure can still be refused: no levels, a compressed stream cut
// short, or frame numbers that go back. These are tested first, so the ok line below can rely on
// none of them holding.
bool print_verdict(std::FILE* out, const char* input, const walk_counts& c, const fatal* failure) {
    if (!failure && c.levels == 0) {
        std::fprintf(out, "%s: not a demo (no serverdata)\n", input);
        return false;
    }
    if (!failure && c.member_cut_short > 0) {
        std::fprintf(out, "%s: cut short in its compressed stream (member %d)\n", input, c.member_cut_short);
        return false;
    }
    if (!failure && c.frames_back > 0) {
        // a player takes such frames for ones late and lost
        std::fprintf(out, "%s: frame numbers go back at block %ld\n", input, c.frames_back);
        return false;
    }
    if (!failure) {
        // Opens a parenthesis that stays open until the end of the line. Each optional part below
        // brings its own leading comma, so parts can be added or left out freely before the
        // closing one.
        std::fprintf(out, "%s: ok (protocol %d, %s, ", input, c.protocol, counted(c.blocks, "block").c_str());
        // frame numbers start afresh in every level
        if (c.levels > 1)
            std::fprintf(out, "%s in %s", counted(c.frames, "frame").c_str(), counted(c.levels, "level").c_str());
        else
            std::fprintf(out, "%s %d to %d, %s", counted(c.frames, "frame").c_str(), c.first_frame, c.last_frame,
                         counted(c.levels, "level").c_str());
        std::fprintf(out, ", largest block %s", counted(c.largest_block, "byte").c_str());
        if (c.blocks_over_packet > 0)
            std::fprintf(out, ", %s over %ld bytes, which players skip", counted(c.blocks_over_packet, "block").c_str(),
                         player_packet_block);
        if (c.trailing_bytes > 0) std::fprintf(out, ", %s after the end marker", counted(c.trailing_bytes, "byte").c_str());
        if (c.bytes_after_stream > 0)
            std::fprintf(out, ", %s after the compressed stream", counted(c.bytes_after_stream, "byte").c_str());
        if (c.dropped_frames > 0) std::fprintf(out, ", %s that players drop", counted(c.dropped_frames, "frame").c_str());
        // "it" or "them" refers to the dropped frames named just before, so this part must stay
        // directly after that one.
        if (c.built_on_dropped > 0)
            std::fprintf(out, ", %s built on %s", counted(c.built_on_dropped, "frame").c_str(), c.dropped_frames == 1 ? "it" : "them");
        if (c.empty_block > 0) std::fprintf(out, ", playback ends at block %ld (a block of length 0)", c.empty_block);
        if (c.compressed) std::fputs(", compressed", out);
        std::fputs(")\n", out);
        return true;
    }
    // The counts still hold what was read before the failure. A cut after whole blocks is
    // described by its position, but only if some block had content.
    if (c.cut_short && c.blocks > 0 && c.largest_block == 0) {
        // blocks of no bytes: nothing -truncate could complete
        std::fprintf(out, "%s: not a demo (no serverdata)\n", input);
    } else if (c.cut_short && c.blocks > 0) {
        std::fprintf(out, "%s: cut short after block %ld (byte %ld of %ld); -truncate completes it\n", input, c.blocks,
                     c.whole_bytes, c.file_bytes);
    } else {
        // failure can't be null here, as every path without one has returned above.
        std::fprintf(out, "%s: %s\n", input, failure->what());
    }
    return false;
}

// Here the failure is looked at first, and no_serverdata and cut_short only choose the wording for
// it. Without a failure the recording is ok, whatever the counts say. The message for a cut does
// not offer -truncate, unlike the one for a demo.
bool print_recording_verdict(std::FILE* out, const char* input, const recording_counts& c, const fatal* failure) {
    if (failure) {
        if (c.no_serverdata)
            std::fprintf(out, "%s: not a demo (no serverdata)\n", input);
        else if (c.cut_short && c.blocks > 0)
            std::fprintf(out, "%s: cut short after block %ld (byte %ld of %ld)\n", input, c.blocks, c.whole_bytes, c.bytes);
        else
            std::fprintf(out, "%s: %s\n", input, failure->what());
        return false;
    }
    // The player count is the number of bits or entries set in players_seen, cast because counted
    // is given a long.
    std::fprintf(out, "%s: ok (MVD2, %s, %s, %s, %s, largest block %s", input, counted(c.blocks, "block").c_str(),
                 counted(c.frames, "frame").c_str(), counted(static_cast<long>(c.players_seen.count()), "player").c_str(),
                 counted(c.levels, "level").c_str(), counted(c.largest_block, "byte").c_str());
    if (c.trailing_bytes > 0) std::fprintf(out, ", %s after the end marker", counted(c.trailing_bytes, "byte").c_str());
    if (c.bytes_after_stream > 0) std::fprintf(out, ", %s after the compressed stream", counted(c.bytes_after_stream, "byte").c_str());
    if (c.compressed) std::fputs(", compressed", out);
    std::fputs(")\n", out);
    return true;
}

}  // namespace vorlix
