#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// What an obituary line says: who died, who killed (empty for a suicide or a death by the world)
// and the means of death the game's own name for it gives (the first of the rows that print
// the same text).
struct obituary {
    std::string_view victim;
    std::string_view killer;
    const char* means;
};

// The obituary a print of level 1 is, by the texts of the original game and its
// capture-the-flag version: "VICTIM MESSAGE ATTACKER MESSAGE2\n", "VICTIM MESSAGE.\n" or
// "VICTIM died.\n". names: the players' names the level's configstrings give; where there are
// any, the victim and the killer must be among them (names may hold spaces and the words of a
// message), else any text before and after the message will do. The longest message that
// matches is taken.
std::optional<obituary> read_obituary(std::string_view line, const std::vector<std::string>& names);

}  // namespace vorlix
