// libFuzzer target: the report engine and the inventory formatter. The input holds, split at
// zero bytes, a template, an item list, an inventory format and two inventory texts.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "report/inventory.hpp"
#include "report/output.hpp"
#include "report/template.hpp"
#include "facts/captured_facts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(5);
    size_t k = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && k < parts.size() - 1)
            ++k;
        else
            parts[k].push_back(static_cast<char>(data[i]));
    }
    // files are opened by name: keep the fuzzer to the language itself
    if (parts[0].find("include") != std::string::npos) return 0;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    vorlix::report_writer out;
    out.pfile = sink;
    vorlix::captured_facts facts;
    facts.reset_file_stats("fuzz.dm2");
    vorlix::level_record& stats = facts.level();
    vorlix::report_state state;
    state.filename = facts.filename;
    state.level = &stats;
    if (!parts[1].empty()) state.inventory.invitems = parts[1];
    if (!parts[2].empty()) state.inventory.invformat = parts[2];
    stats.startinv.set(parts[3].c_str(), std::strlen(parts[3].c_str()));
    if (!parts[4].empty()) stats.endinv.set(parts[4].c_str(), std::strlen(parts[4].c_str()));
    stats.startitem = static_cast<int16_t>(size);
    stats.skill = static_cast<uint8_t>(size);
    try {
        vorlix::report(out, state, parts[0].c_str());
    } catch (const vorlix::fatal&) {
    }
    return 0;
}
