#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix {

// Indexes into flag: one counter per switch, raised by every occurrence.
enum flag_index : int {
    f_report = 0,
    f_stats = 1,
    f_game = 2,
    f_grenadecounter = 3,
    f_hand = 4,
    f_computer = 5,
    f_undelta = 7,
    f_delta = 8,
    f_bestdelta = 9,
    f_fov = 10,
    f_chain = 11,
    f_range = 12,
    f_truncate = 13,
    f_setfov = 14,
    f_reconnect = 15,
    f_unchain = 16,
    f_nop = 17,
    f_keepgoing = 18,
    f_check = 19,
    f_json = 20,
    f_split = 21,
    f_join = 22,
    f_events = 23,
    f_cut = 24,
    f_dump = 25,
    f_undump = 26,
    f_route = 27,
    f_clips = 28,
    f_pov = 29,
};
constexpr int flag_count = 30;

// What the command line asks for: filled while the switches are read, read-only afterwards.
struct settings {
    uint8_t flag[flag_count] = {};
    int rewriting = 0;
    int printing = 0;
    // The switches in the order given: their places in the switch table, for the messages that
    // name them.
    std::vector<int> given;

    std::optional<std::string> p_report;
    std::optional<std::string> p_stats;
    std::optional<std::string> p_game = "tallymod";
    std::optional<std::string> p_hand;
    std::optional<std::string> p_cblocksize = "1400";
    std::optional<std::string> p_chain;
    std::optional<std::string> p_seqrange;
    std::optional<std::string> p_csetfov = "90";
    std::optional<std::string> p_jobs;
    std::optional<std::string> p_cut;
    std::optional<std::string> p_clips;
    // -pov: a player of a server recording, by name or number, or "all"
    std::optional<std::string> p_pov;

    int32_t p_blocksize = 0;
    int32_t p_setfov = 0;
    int32_t p_startseq = 0;
    int32_t p_endseq = 2147483647;
    // passes at once; 0 for one per processor
    uint32_t jobs = 0;
    // -cut: the play time kept, in tenths of a second; an end left open is absent
    std::optional<long> cut_from;
    std::optional<long> cut_to;
    // -clips: the event type, the text an event must hold (empty: any), and the play time kept
    // before and after each, in tenths
    std::string clip_kind;
    std::string clip_text;
    long clip_before = 0;
    long clip_after = 0;
    // -clips: the stretches of play time one pass writes, each a demo of its own: in order, none
    // touching the next, each from its first tenth up to its end excluded
    std::vector<std::pair<long, long>> clip_stretches;

    // The engine decodes and re-encodes the frames: for a delta mode, -fov, -range or -cut.
    uint8_t delta = 0;

    bool on(flag_index i) const { return flag[i] != 0; }
    // -reconnect and -split both end a level at the block of its reconnect command.
    bool ends_level_at_reconnect() const { return on(f_reconnect) || on(f_split); }
    // -range and -cut keep a window of frames.
    bool keeps_window() const { return on(f_range) || on(f_cut); }

    // Derives p_blocksize, p_setfov, jobs and the -cut times from the texts.
    void derive_numbers();
    // Settles the delta mode from the counters; "conflicting switches A and B" when more than
    // one, naming them through name_of (a place in the switch table to its name).
    void settle_delta_mode(const char* (*name_of)(int place));
};

}  // namespace vorlix
