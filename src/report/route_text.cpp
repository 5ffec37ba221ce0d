/*
 * Turns numbers, play times and labels into the text a drawing needs: rounded figures, point
 * lists, and labels measured or broken to a width. text_width and wrapped share one average letter
 * width, so a line that wrapped makes also measures within the width, unless not even one
 * character fits. No state is kept between calls.
 */
#include "report/route_text.hpp"

#include <cmath>
#include <cstdio>

#include "report/text_forms.hpp"

namespace vorlix {

std::string whole(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    // The sign can only be judged after rounding: -0.04 is a true negative that prints as "-0.0".
    if (s == "-0.0") s = "0.0";
    return s;
}

std::string minutes_seconds(tenths t) {
    std::string text = time_text(t);
    // Counts on time_text ending in a separator and one digit; the tenths are cut off, not
    // rounded.
    return text.substr(0, text.size() - 2);  // without the tenths
}

double round_step(double about) {
    // p is the power of 10 at or below the wanted length. For 30 it is 10; 10, 20 and 25 fall
    // short, so 50 is returned. Zero and negative lengths have no logarithm and use p = 1.
    double p = std::pow(10.0, std::floor(std::log10(about > 0 ? about : 1)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= about) return m * p;
    return 10 * p;
}

void add_point(std::string& points, double x, double y) {
    if (!points.empty()) points.push_back(' ');
    points.append(number(x)).append(",").append(number(y));
}

namespace {
// The characters of a UTF-8 text (a byte that starts none counts as one).
size_t characters(const std::string& text, size_t from = 0, size_t to = std::string::npos) {
    size_t n = 0;
    for (size_t k = from; k < text.size() && k < to; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++n;
    return n;
}
constexpr double widest_average = 0.64;  // em: digits and lower case of DejaVu Sans
}  // namespace

double text_width(const std::string& text, double font_size) {
    return static_cast<double>(characters(text)) * font_size * widest_average;
}

std::vector<std::string> wrapped(const std::string& text, double width, double font_size) {
    // Width 100 at size 10 gives 100 / 6.4, so 15 characters. The minimum of 1 keeps the piece
    // loop below advancing; with 0 it would never end.
    const size_t room = std::max<size_t>(1, static_cast<size_t>(width / (font_size * widest_average)));
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // a word longer than a line goes in pieces, each starting a line of its own
        while (characters(word) > room) {
            if (!line.empty()) lines.push_back(line), line.clear();
            size_t cut = 0;
            for (size_t n = 0; cut < word.size() && n < room; ++n) {
                // Takes one lead byte, then its continuation bytes, so that no cut falls inside a
                // UTF-8 character.
                ++cut;
                while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
            }
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        if (line.empty())
            line = word;
        else if (characters(line) + 1 + characters(word) <= room)
            line += " " + word;
        else
            lines.push_back(line), line = word;
    }
    // An empty text still gives one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace vorlix
