#pragma once

#include <string>

namespace harness {

// A real browser for the pages vorlix writes: Debian's Chromium, headless.
bool has_browser();

// The document of a page after it loaded and ran its scripts, with files allowed to read each
// other (a test page can drive a page in a frame). Each call a profile of its own in dir. With
// a budget, the page runs that many milliseconds of the browser's own time (timers fire as in
// that much time, however long it takes) before the document is taken.
std::string browser_dom(const std::string& page, const std::string& dir, int virtual_ms = 0);

// A picture of the page in a window of that size; true when it was written.
bool browser_screenshot(const std::string& page, const std::string& png, const std::string& dir, int width = 1400,
                        int height = 1000);

}  // namespace harness
