#include "platform/geometry.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gw {
namespace {

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    if (std::strtod(buf, nullptr) != v && std::isfinite(v)) std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string pair(double a, double b) { return "{" + number(a) + ", " + number(b) + "}"; }

// Reads the numbers of a text made only of braces, commas, spaces and numbers; the brace
// structure is checked by the callers' expected count and by the pattern test below.
bool numbers(const std::string& text, const char* pattern, std::vector<double>& out) {
    // pattern: '{', '}', ',' must match in order; 'n' is a number; spaces are skipped.
    const char* s = text.c_str();
    for (const char* p = pattern; *p; ++p) {
        while (*s == ' ') ++s;
        if (*p == 'n') {
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(s, &end);
            if (end == s || errno == ERANGE) return false;
            out.push_back(v);
            s = end;
        } else {
            if (*s != *p) return false;
            ++s;
        }
    }
    while (*s == ' ') ++s;
    return *s == '\0';
}

}  // namespace

std::string toString(const Point& p) { return pair(p.x, p.y); }
std::string toString(const Size& s) { return pair(s.width, s.height); }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

std::optional<Point> pointFromString(const std::string& text) {
    std::vector<double> v;
    if (!numbers(text, "{n,n}", v)) return std::nullopt;
    return Point{v[0], v[1]};
}

std::optional<Size> sizeFromString(const std::string& text) {
    std::vector<double> v;
    if (!numbers(text, "{n,n}", v)) return std::nullopt;
    return Size{v[0], v[1]};
}

std::optional<Rect> rectFromString(const std::string& text) {
    std::vector<double> v;
    if (!numbers(text, "{{n,n},{n,n}}", v)) return std::nullopt;
    return Rect{{v[0], v[1]}, {v[2], v[3]}};
}

}  // namespace gw
