#pragma once
// Points, sizes and rectangles in the platform's double-precision form, with the platform's
// text forms "{x, y}", "{w, h}" and "{{x, y}, {w, h}}" (archives and cache keys use them).
#include <optional>
#include <string>

namespace gw {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
};

inline Rect makeRect(double x, double y, double width, double height) {
    return Rect{{x, y}, {width, height}};
}

// Numbers are written in their shortest form that reads back exactly ("{0.5, 2}").
std::string toString(const Point& p);
std::string toString(const Size& s);
std::string toString(const Rect& r);

// Parse the text forms; nullopt when the text is not of that form.
std::optional<Point> pointFromString(const std::string& text);
std::optional<Size> sizeFromString(const std::string& text);
std::optional<Rect> rectFromString(const std::string& text);

}  // namespace gw
