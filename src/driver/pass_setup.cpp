#include "driver/pass_setup.hpp"

#include "delta/frame_reader.hpp"
#include "delta/frame_ring.hpp"
#include "driver/switches.hpp"
#include "pass/injected_blocks.hpp"

namespace vorlix {

block_walk settle_settings(settings& config) {
    config.derive_numbers();
    if (config.p_blocksize <= 0) error("blocksize must be non-negative");
    if (config.p_seqrange) scan_range(config.p_seqrange->c_str(), &config.p_startseq, &config.p_endseq);
    block_walk walk(config.p_blocksize);
    config.settle_delta_mode(switch_name);
    check_injected_lengths(config);
    return walk;
}

bool needs_engine(const settings& config) {
    // -check reads every frame as the delta modes do, to refuse what they refuse; -events and
    // -route read the player as players hold it
    return config.delta || config.on(f_check) || config.on(f_events) || config.on(f_route);
}

std::unique_ptr<demo_pass> make_pass(const settings& config, block_walk&& walk) {
    std::unique_ptr<frame_engine> engine;
    if (config.delta)
        engine = std::make_unique<frame_ring>(config);
    else if (needs_engine(config))
        engine = std::make_unique<frame_reader>(config);
    return std::make_unique<demo_pass>(config, std::move(walk), std::move(engine));
}

std::unique_ptr<demo_pass> make_pass(const settings& config) {
    return make_pass(config, block_walk(config.p_blocksize));
}

}  // namespace vorlix
