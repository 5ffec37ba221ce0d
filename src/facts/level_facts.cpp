/*
 * Keeps the score arithmetic and the reading of a level's record, and resets a record by walking
 * level_fact_rows.
 */
#include "facts/level_facts.hpp"

namespace vorlix {

void score_death(player_score& victim, player_score* killer) {
    ++victim.deaths;
    if (killer) {
        ++killer->frags;
    } else {
        ++victim.suicides;
        --victim.frags;
    }
}

namespace {
// Joins the lambdas into one visitor, so the type of the member pointer picks the reset; a new
// fact_field alternative needs its own lambda.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;
}  // namespace

// The level_record constructor relies on this, so a number without a row would start
// uninitialized.
void reset_level(level_record& level) {
    for (const fact_row& row : level_fact_rows)
        std::visit(overloaded{
                       [&](captured_text level_record::*text) { (level.*text).clear(); },
                       [&](uint8_t level_record::*code) { level.*code = static_cast<uint8_t>(row.reset); },
                       [&](int16_t(level_record::*time)[4]) {
                           for (int16_t& part : level.*time) part = row.reset;
                       },
                       [&](int16_t level_record::*number) { level.*number = row.reset; },
                       [&](item_name_table level_record::*names) { (level.*names).clear(); },
                       [&](std::vector<player_score> level_record::*players) { (level.*players).clear(); },
                   },
                   row.field);
}

// 1:23.4 is stored as 1, 2, 3, 4 and gives 600 + 200 + 30 + 4 = 834.
long tenths_of(const level_record& level) {
    return level.time[0] * 600L + level.time[1] * 100L + level.time[2] * 10L + level.time[3];
}

const captured_text* item_name(const level_record& level, int16_t index) {
    if (index < 0 || index >= item_names || !level.itemname[index].present) return nullptr;
    return &level.itemname[index];
}

}  // namespace vorlix
