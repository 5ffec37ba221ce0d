/*
 * Runs headless Chromium through the shell and hands back the page it dumps or whether it drew a
 * picture. Both page functions build on one common command line, with a profile directory under
 * dir, and take a plain path or a file URL. Failure shows as false or as an empty or partial
 * document, so has_browser is worth asking first.
 */
#include "support/browser.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

namespace {
std::string browser_command(const std::string& dir) {
    // a profile a run, so that tests side by side do not share one; no sandbox, as tests run as root
    std::string profile = dir + "/browser-profile-XXXXXX";
    // mkdtemp fills in the X's in place; if it fails, runs share one fixed directory.
    if (!mkdtemp(profile.data())) profile = dir + "/browser-profile";
    return "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars "
           "--allow-file-access-from-files --user-data-dir='" + profile + "' ";
}

std::string file_url(const std::string& page) { return page.rfind("file://", 0) == 0 ? page : "file://" + page; }
}  // namespace

bool has_browser() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

std::string browser_dom(const std::string& page, const std::string& dir, int virtual_ms) {
    std::string budget = virtual_ms > 0 ? "--virtual-time-budget=" + std::to_string(virtual_ms) + " " : "";
    std::string command = browser_command(dir) + budget + "--dump-dom '" + file_url(page) + "' 2>/dev/null";
    std::string dom;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) dom.append(buffer, n);
        pclose(p);
    }
    return dom;
}

bool browser_screenshot(const std::string& page, const std::string& png, const std::string& dir, int width, int height) {
    std::string command = browser_command(dir) + "--window-size=" + std::to_string(width) + "," + std::to_string(height) +
                          " --screenshot='" + png + "' '" + file_url(page) + "' >/dev/null 2>&1";
    struct stat st;
    // A zero exit status is not enough: the picture must exist and hold at least one byte.
    return std::system(command.c_str()) == 0 && stat(png.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace harness
