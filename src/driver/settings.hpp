#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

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
};
constexpr int flag_count = 18;

extern uint8_t flag[flag_count];
extern int rewriting;
extern int printing;

extern std::optional<std::string> p_report;
extern std::optional<std::string> p_stats;
extern std::optional<std::string> p_game;
extern std::optional<std::string> p_hand;
extern std::optional<std::string> p_cblocksize;
extern std::optional<std::string> p_chain;
extern std::optional<std::string> p_seqrange;
extern std::optional<std::string> p_csetfov;

extern int32_t p_blocksize;
extern int32_t p_setfov;
extern int32_t p_startseq;
extern int32_t p_endseq;

// Both set from the same count: the engine decodes (delta) and re-encodes (delta_change).
extern uint8_t delta;
extern uint8_t delta_change;

// Where reports and the "processing" lines go.
extern std::FILE* pfile;

inline bool on(flag_index i) { return flag[i] != 0; }

// Back to the state before the first switch is read.
void reset_settings();

// Derives p_blocksize, p_setfov and the -range window from the texts.
void derive_numbers();

// Settles the delta mode from the counters; "conflicting switches" when more than one.
void settle_delta_mode();

}  // namespace vorlix
