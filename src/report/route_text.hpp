#pragma once

#include <string>
#include <vector>

#include "common/play_time.hpp"

namespace vorlix {

// The numbers and texts of the route picture and page.

// A number as a whole, and with one decimal ("-0.0" as "0.0").
std::string whole(double v);
std::string number(double v);
// Play time as M:SS.
std::string minutes_seconds(tenths t);
// A round length for a scale bar or a grid step near `about`: 1, 2, 2.5 or 5 times a power of 10.
double round_step(double about);
// "x,y" after the points so far.
void add_point(std::string& points, double x, double y);

// About how wide a text is drawn in a sans-serif font of that size, in pixels (no narrower
// than it is: the wide letters of common fonts taken for all).
double text_width(const std::string& text, double font_size);
// The text in lines no wider than width, broken at spaces, and inside a word longer than a line.
std::vector<std::string> wrapped(const std::string& text, double width, double font_size);

struct box {
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    void add(double x, double y) {
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    }
    bool empty() const { return min_x > max_x; }
};

}  // namespace vorlix
