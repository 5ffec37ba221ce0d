#include "common/settings.hpp"

#include <cstdio>

#include "common/error.hpp"
#include "common/play_time.hpp"

namespace vorlix {

namespace {
uint32_t read_unsigned(const std::optional<std::string>& text) {
    unsigned value = 0;
    if (text) std::sscanf(text->c_str(), "%u", &value);
    return value;
}
}  // namespace

void settings::derive_numbers() {
    p_blocksize = static_cast<int32_t>(read_unsigned(p_cblocksize));
    p_setfov = static_cast<int32_t>(read_unsigned(p_csetfov));
    jobs = read_unsigned(p_jobs);
    if (p_clips) {
        // KIND[:TEXT],BEFORE,AFTER: the times are the last two fields, so a text may hold commas
        size_t last = p_clips->rfind(','), middle = p_clips->rfind(',', last - 1);
        std::string what = p_clips->substr(0, middle);
        size_t colon = what.find(':');
        clip_kind = what.substr(0, colon);
        clip_text = colon == std::string::npos ? std::string() : what.substr(colon + 1);
        clip_before = read_time(p_clips->substr(middle + 1, last - middle - 1)).value_or(0);
        clip_after = read_time(p_clips->substr(last + 1)).value_or(0);
    }
    if (p_cut) {
        size_t comma = p_cut->find(',');
        std::string from = p_cut->substr(0, comma), to = p_cut->substr(comma + 1);
        if (!from.empty()) cut_from = read_time(from);
        if (!to.empty()) cut_to = read_time(to);
    }
}

void settings::settle_delta_mode(const char* (*name_of)(int place)) {
    int count = flag[f_undelta] + flag[f_bestdelta];
    // -fov, -range and -cut imply -delta, given or not, once or more often, unless another
    // mode is given
    if ((on(f_fov) || keeps_window()) && count == 0 && flag[f_delta] > 0) flag[f_delta] = 1;
    count += flag[f_delta];
    if (count > 1) {
        // the first mode given, and the second
        std::vector<const char*> modes;
        for (int place : given) {
            const char* name = name_of(place);
            for (const char* mode : {"-undelta", "-delta", "-bestdelta"})
                if (std::string(name) == mode) modes.push_back(name);
        }
        error("conflicting switches %s and %s", modes[0], modes[1]);
    }
    if ((on(f_fov) || keeps_window()) && count == 0) flag[f_delta] = 1, count = 1;
    delta = static_cast<uint8_t>(count);
}

}  // namespace vorlix
