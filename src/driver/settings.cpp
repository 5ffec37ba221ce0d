/*
 * Holds the switch state in namespace-wide variables and turns the raw texts into numbers and a
 * delta mode. reset_settings has to come before the switches are read, as it wipes the counters
 * and puts in the default texts; derive_numbers and settle_delta_mode work on what is there
 * afterwards.
 */
#include "driver/settings.hpp"

#include <cstdio>

#include "driver/error.hpp"
#include "driver/switches.hpp"

namespace vorlix {

uint8_t flag[flag_count];
int rewriting;
int printing;

std::optional<std::string> p_report;
std::optional<std::string> p_stats;
std::optional<std::string> p_game;
std::optional<std::string> p_hand;
std::optional<std::string> p_cblocksize;
std::optional<std::string> p_chain;
std::optional<std::string> p_seqrange;
std::optional<std::string> p_csetfov;

int32_t p_blocksize;
int32_t p_setfov;
int32_t p_startseq;
int32_t p_endseq;

uint8_t delta;
uint8_t delta_change;

std::FILE* pfile = stdout;

void reset_settings() {
    for (auto& f : flag) f = 0;
    rewriting = 0;
    printing = 0;
    p_report.reset();
    p_stats.reset();
    p_game = "tallymod";
    p_hand.reset();
    p_cblocksize = "1400";
    p_chain.reset();
    p_seqrange.reset();
    p_csetfov = "90";
    p_blocksize = 0;
    p_setfov = 0;
    p_startseq = 0;
    p_endseq = 2147483647;
    delta = 0;
    delta_change = 0;
    pfile = stdout;
}

namespace {
int32_t read_unsigned(const std::optional<std::string>& text) {
    unsigned value = 0;
    // With no text, or text that sscanf can't read as a number, value stays 0.
    if (text) std::sscanf(text->c_str(), "%u", &value);
    return static_cast<int32_t>(value);
}
}  // namespace

void derive_numbers() {
    p_blocksize = read_unsigned(p_cblocksize);
    p_setfov = read_unsigned(p_csetfov);
}

void settle_delta_mode() {
    int count = flag[f_undelta] + flag[f_bestdelta];
    // With -range alone count is 0, so the -delta counter becomes 1 and count follows it to 1.
    if ((on(f_fov) || on(f_range)) && count == 0) flag[f_delta] = 1;
    count += flag[f_delta];
    delta_change = delta = static_cast<uint8_t>(count);
    if (count > 1) error("conflicting switches");
}

}  // namespace vorlix
