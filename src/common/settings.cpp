#include "common/settings.hpp"

#include <cstdio>

#include "common/error.hpp"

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
}

void settings::settle_delta_mode() {
    int count = flag[f_undelta] + flag[f_bestdelta];
    if ((on(f_fov) || on(f_range)) && count == 0) flag[f_delta] = 1;
    count += flag[f_delta];
    delta_change = delta = static_cast<uint8_t>(count);
    if (count > 1) error("conflicting switches");
}

}  // namespace vorlix
