#include "image/raw/DNGOpcodes.h"

#include <algorithm>
#include <climits>
#include <array>
#include <cmath>
#include <cstring>

#include "image/raw/DNGBounds.h"
#include "platform/parallel.h"

namespace gw::dng {
namespace {

// Big-endian fields of an opcode's parameters; reading past the end marks it bad.
class ParamReader {
public:
    ParamReader(const uint8_t* p, size_t size) : p_(p), size_(size) {}
    uint32_t u32() {
        if (!need(4)) return 0;
        const uint32_t v = uint32_t(p_[at_]) << 24 | uint32_t(p_[at_ + 1]) << 16 | uint32_t(p_[at_ + 2]) << 8 | p_[at_ + 3];
        at_ += 4;
        return v;
    }
    uint16_t u16() {
        if (!need(2)) return 0;
        const uint16_t v = uint16_t(p_[at_] << 8 | p_[at_ + 1]);
        at_ += 2;
        return v;
    }
    // Floats are finite, or the parameters are bad.
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return require(std::isfinite(v)) ? v : 0.0f;
    }
    double f64() {
        const uint64_t hi = u32(), lo = u32();
        const uint64_t bits = hi << 32 | lo;
        double v;
        std::memcpy(&v, &bits, 8);
        return require(std::isfinite(v)) ? v : 0.0;
    }
    // A value the format does not allow marks the parameters bad (and so not ok).
    bool require(bool allowed) {
        if (!allowed) ok_ = false, bad_ = true;
        return allowed;
    }
    bool ok() const { return ok_; }
    bool bad() const { return bad_; }
    size_t left() const { return size_ - at_; }

private:
    bool need(size_t n) {
        if (at_ + n > size_) ok_ = false;
        return ok_;
    }
    const uint8_t* p_;
    size_t size_, at_ = 0;
    bool ok_ = true, bad_ = false;
};

// The rectangle, planes and pitches most opcodes act on, clipped to the image.
struct AreaSpec {
    int top = 0, left = 0, bottom = 0, right = 0, plane = 0, planes = 1, rowPitch = 1, colPitch = 1;
};

bool readArea(ParamReader& r, const Plane3& image, const OpcodeContext& c, AreaSpec& a) {
    // In 64 bits: the file's numbers are any 32-bit values, the origins any int.
    const int64_t top = int64_t(r.u32()) - c.originTop, left = int64_t(r.u32()) - c.originLeft;
    const int64_t bottom = int64_t(r.u32()) - c.originTop, right = int64_t(r.u32()) - c.originLeft;
    const int64_t plane = r.u32(), planes = r.u32(), rowPitch = r.u32(), colPitch = r.u32();
    if (!r.ok() || rowPitch < 1 || colPitch < 1 || planes < 1) return false;
    // Rows and columns keep their pitch phase when the rectangle is clipped.
    auto clipStart = [](int64_t start, int64_t pitch) { return start >= 0 ? start : start + ((-start + pitch - 1) / pitch) * pitch; };
    auto toInt = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    a.top = toInt(clipStart(top, rowPitch)), a.left = toInt(clipStart(left, colPitch));
    a.bottom = toInt(std::min<int64_t>(bottom, image.height)), a.right = toInt(std::min<int64_t>(right, image.width));
    // A pitch past the image's extent visits one row or column either way; capped, no step overflows.
    a.rowPitch = int(std::min<int64_t>(rowPitch, std::max(image.height, 1)));
    a.colPitch = int(std::min<int64_t>(colPitch, std::max(image.width, 1)));
    a.plane = toInt(plane);
    // A plane past the image's leaves no plane to act on.
    a.planes = toInt(std::min<int64_t>(planes, int64_t(image.planes) - a.plane));
    return true;
}

template <class Fn>
void forArea(Plane3& image, const AreaSpec& a, Fn&& fn) {
    if (a.bottom <= a.top || a.right <= a.left || a.planes <= 0) return;
    const size_t rows = size_t((a.bottom - a.top + a.rowPitch - 1) / a.rowPitch);
    parallelFor(rows, [&](size_t i) {
        const int y = a.top + int(i) * a.rowPitch;
        float* row = image.row(y);
        for (int x = a.left; x < a.right; x += a.colPitch)
            for (int p = a.plane; p < a.plane + a.planes; ++p) fn(row[size_t(x * image.planes + p)], y, x, p);
    });
}

// Values are clipped after each opcode to the image's logical range: 0..1 after stage 1, the
// stored values' 16 (or 32) bits before it.
double ceiling(const OpcodeContext& c) { return c.white <= 1 ? 1.0 : c.white <= 65535 ? 65535.0 : 4294967295.0; }

// Distance from the optical centre, as a fraction of the largest such distance in the image.
struct Radial {
    double cx, cy, scale;
    Radial(const Plane3& image, double relativeX, double relativeY) {
        cx = relativeX * (image.width - 1), cy = relativeY * (image.height - 1);
        const double dx = std::max(cx, image.width - 1 - cx), dy = std::max(cy, image.height - 1 - cy);
        scale = std::max(std::hypot(dx, dy), 1e-9);
    }
};

bool gainMap(ParamReader& r, Plane3& image, const OpcodeContext& c) {
    AreaSpec a;
    if (!readArea(r, image, c, a)) return false;
    const uint32_t pointsV = r.u32(), pointsH = r.u32();
    const double spacingV = r.f64(), spacingH = r.f64(), originV = r.f64(), originH = r.f64();
    const uint32_t mapPlanes = r.u32();
    r.require(spacingV >= 0 && spacingH >= 0 && (pointsV < 2 || spacingV > 0) && (pointsH < 2 || spacingH > 0));
    if (!r.ok() || pointsV == 0 || pointsH == 0 || mapPlanes == 0) return false;
    // As many gains as the parameters hold, counted without overflow.
    const uint64_t cells = uint64_t(pointsV) * pointsH, held = r.left() / 4;
    if (cells > held || mapPlanes > held / cells) return false;
    const size_t count = size_t(cells) * mapPlanes;
    std::vector<float> gains(count);
    for (float& g : gains) g = r.f32();
    if (!r.ok()) return false;
    // Map coordinates relative to the image's size (0 top or left, 1 bottom or right).
    const double H = image.height, W = image.width;
    auto position = [](double rel, double origin, double spacing, uint32_t points, int& i0, double& f) {
        const double t = within(spacing > 0 ? (rel - origin) / spacing : 0.0, 0.0, double(points - 1));
        i0 = std::min(int(t), int(points) - 1);
        f = t - i0;
        if (i0 + 1 >= int(points)) f = 0;
    };
    forArea(image, a, [&](float& v, int y, int x, int p) {
        int iv, ih;
        double fv, fh;
        position(y / H, originV, spacingV, pointsV, iv, fv);
        position(x / W, originH, spacingH, pointsH, ih, fh);
        const size_t mp = std::min(size_t(p - a.plane), size_t(mapPlanes - 1));
        auto g = [&](int row, int col) {
            row = std::min(row, int(pointsV) - 1), col = std::min(col, int(pointsH) - 1);
            return double(gains[(size_t(row) * pointsH + size_t(col)) * mapPlanes + mp]);
        };
        const double top = g(iv, ih) * (1 - fh) + g(iv, ih + 1) * fh;
        const double bottom = g(iv + 1, ih) * (1 - fh) + g(iv + 1, ih + 1) * fh;
        v = float(within(v * (top * (1 - fv) + bottom * fv), 0.0, ceiling(c)));
    });
    return true;
}

bool fixVignetteRadial(ParamReader& r, Plane3& image, const OpcodeContext& c) {
    double k[5];
    for (double& ki : k) ki = r.f64();
    const double cx = r.f64(), cy = r.f64();
    r.require(cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1);
    if (!r.ok()) return false;
    const Radial radial(image, cx, cy);
    parallelFor(size_t(image.height), [&](size_t y) {
        float* row = image.row(int(y));
        for (int x = 0; x < image.width; ++x) {
            const double dx = (x - radial.cx) / radial.scale, dy = (double(y) - radial.cy) / radial.scale;
            const double r2 = dx * dx + dy * dy;
            const double gain = 1 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
            for (int p = 0; p < image.planes; ++p) {
                float& v = row[size_t(x * image.planes + p)];
                v = float(within(v * gain, 0.0, ceiling(c)));
            }
        }
    });
    return true;
}

// Resamples each plane of the image where a warp takes its pixels: map(plane, dx, dy, sx, sy)
// gives the source position for a pixel at (dx, dy) from the optical centre, both in units of
// the distance to the farthest pixel.
template <class Map>
void resample(Plane3& image, const Radial& radial, Map&& map) {
    const int P = image.planes;
    // One plane's samples at a time: a copy of all three would hold a second image.
    std::vector<float> source(size_t(image.width) * size_t(image.height));
    for (int p = 0; p < P; ++p) {
        parallelFor(size_t(image.height), [&](size_t y) {
            const float* row = image.row(int(y));
            float* dst = source.data() + y * size_t(image.width);
            for (int x = 0; x < image.width; ++x) dst[x] = row[size_t(x * P + p)];
        });
        auto sample = [&](double sx, double sy) {
            sx = within(sx, 0.0, double(image.width - 1)), sy = within(sy, 0.0, double(image.height - 1));
            const int x0 = std::min(int(sx), image.width - 2 < 0 ? 0 : image.width - 2);
            const int y0 = std::min(int(sy), image.height - 2 < 0 ? 0 : image.height - 2);
            const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](int x, int y) { return double(source[size_t(y) * size_t(image.width) + size_t(x)]); };
            return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        };
        parallelFor(size_t(image.height), [&](size_t y) {
            float* row = image.row(int(y));
            for (int x = 0; x < image.width; ++x) {
                const double dx = (x - radial.cx) / radial.scale, dy = (double(y) - radial.cy) / radial.scale;
                double sx, sy;
                map(p, dx, dy, sx, sy);
                row[size_t(x * P + p)] = float(sample(radial.cx + radial.scale * sx, radial.cy + radial.scale * sy));
            }
        });
    }
}

// A warp of K coefficients a set (one set for all planes, or one per plane) about its optical
// centre: map(set, dx, dy, sx, sy) gives the source position of each pixel.
template <size_t K, class Map>
bool warp(ParamReader& r, Plane3& image, Map&& map) {
    const uint32_t planes = r.u32();
    if (!r.ok() || planes == 0 || (planes != 1 && int(planes) != image.planes)) return false;
    std::vector<std::array<double, K>> sets(planes);
    for (auto& k : sets)
        for (double& v : k) v = r.f64();
    const double cx = r.f64(), cy = r.f64();
    r.require(cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1);
    if (!r.ok()) return false;
    resample(image, Radial(image, cx, cy), [&](int p, double dx, double dy, double& sx, double& sy) {
        map(sets[sets.size() == 1 ? 0 : size_t(p)], dx, dy, sx, sy);
    });
    return true;
}

bool warpRectilinear(ParamReader& r, Plane3& image) {
    return warp<6>(r, image, [](const std::array<double, 6>& k, double dx, double dy, double& sx, double& sy) {
        const double r2 = dx * dx + dy * dy;
        const double f = k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
        sx = dx * f + k[4] * 2 * dx * dy + k[5] * (r2 + 2 * dx * dx);
        sy = dy * f + k[5] * 2 * dx * dy + k[4] * (r2 + 2 * dy * dy);
    });
}

// A fisheye's angle theta = atan(r) to the radius of a perspective projection.
bool warpFisheye(ParamReader& r, Plane3& image) {
    return warp<4>(r, image, [](const std::array<double, 4>& k, double dx, double dy, double& sx, double& sy) {
        const double radius = std::hypot(dx, dy), theta = std::atan(radius), t2 = theta * theta;
        // (k0 theta + k1 theta^3 + ...) / r, which tends to k0 at the centre.
        const double f = radius > 1e-12 ? theta * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))) / radius : k[0];
        sx = dx * f, sy = dy * f;
    });
}

// The mean of the nearest samples of the same colour (two steps away on a mosaic) that are
// not themselves bad.
template <class IsBad>
float sameColourMean(const Plane3& image, int x, int y, int p, bool cfa, IsBad&& isBad) {
    const int step = cfa ? 2 : 1;
    double sum = 0;
    int n = 0;
    for (int radius = step; radius <= step * 3 && n == 0; radius += step)
        for (int dy = -radius; dy <= radius; dy += step)
            for (int dx = -radius; dx <= radius; dx += step) {
                if (std::max(std::abs(dx), std::abs(dy)) != radius) continue;
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= image.width || yy >= image.height || isBad(xx, yy)) continue;
                sum += image.row(yy)[size_t(xx * image.planes + p)];
                ++n;
            }
    return n ? float(sum / n) : image.row(y)[size_t(x * image.planes + p)];
}

// Charges work to what is left of a list's budget; false, and the file refused, beyond it.
bool charge(ParamReader& r, uint64_t& left, uint64_t work) {
    if (work <= left) {
        left -= work;
        return true;
    }
    refuse("its opcodes ask for more work than " + std::to_string(kOpcodePasses) + " passes over the image");
    return r.require(false);
}

// Up to this many same-colour neighbours are looked at for each bad pixel.
constexpr uint64_t kNeighbours = 48;

bool fixBadPixelsConstant(ParamReader& r, Plane3& image, const OpcodeContext& c, uint64_t& left) {
    const float constant = float(r.u32());
    r.u32();  // Bayer phase: same-colour neighbours are two steps away whatever it is
    if (!r.ok()) return false;
    // Which pixels are bad, a byte each: only those are written, and the means read only good
    // ones, so the image itself serves as the source (a copy of it would hold a second image).
    std::vector<uint8_t> marks(size_t(image.width) * size_t(image.height));
    uint64_t bad = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            bad += marks[size_t(y) * size_t(image.width) + size_t(x)] = image.row(y)[size_t(x * image.planes)] == constant;
    auto isBad = [&](int x, int y) { return marks[size_t(y) * size_t(image.width) + size_t(x)] != 0; };
    if (!charge(r, left, bad * kNeighbours)) return false;
    parallelFor(size_t(image.height), [&](size_t y) {
        for (int x = 0; x < image.width; ++x)
            if (isBad(x, int(y))) image.row(int(y))[size_t(x * image.planes)] = sameColourMean(image, x, int(y), 0, c.cfa, isBad);
    });
    return true;
}

bool fixBadPixelsList(ParamReader& r, Plane3& image, const OpcodeContext& c, uint64_t& left) {
    r.u32();  // Bayer phase
    const uint32_t points = r.u32(), rects = r.u32();
    if (!r.ok() || r.left() < (size_t(points) * 2 + size_t(rects) * 4) * 4) return false;
    // In 64 bits: the file's numbers are any 32-bit values, the origins any int. Rectangles
    // are clipped to the image; what they cover is charged before it is walked.
    struct Rect {
        int64_t top, left, bottom, right;
    };
    auto clip = [&](int64_t t, int64_t l, int64_t b, int64_t rr) {
        return Rect{std::max<int64_t>(t - c.originTop, 0), std::max<int64_t>(l - c.originLeft, 0),
                    std::min<int64_t>(b - c.originTop, image.height), std::min<int64_t>(rr - c.originLeft, image.width)};
    };
    const ParamReader start = r;
    for (uint32_t i = 0; i < points; ++i) r.u32(), r.u32();
    uint64_t covered = points;
    for (uint32_t i = 0; i < rects; ++i) {
        const int64_t t = r.u32(), l = r.u32(), b = r.u32(), rr = r.u32();
        const Rect a = clip(t, l, b, rr);
        if (a.bottom > a.top && a.right > a.left) covered += uint64_t(a.bottom - a.top) * uint64_t(a.right - a.left);
    }
    if (!charge(r, left, covered)) return false;
    r = start;
    std::vector<uint8_t> bad(size_t(image.width) * size_t(image.height), 0);
    for (uint32_t i = 0; i < points; ++i) {
        const int64_t y = int64_t(r.u32()) - c.originTop, x = int64_t(r.u32()) - c.originLeft;
        if (y >= 0 && x >= 0 && y < image.height && x < image.width) bad[size_t(y) * size_t(image.width) + size_t(x)] = 1;
    }
    for (uint32_t i = 0; i < rects; ++i) {
        const int64_t t = r.u32(), l = r.u32(), b = r.u32(), rr = r.u32();
        const Rect a = clip(t, l, b, rr);
        for (int64_t y = a.top; y < a.bottom; ++y)
            for (int64_t x = a.left; x < a.right; ++x) bad[size_t(y) * size_t(image.width) + size_t(x)] = 1;
    }
    auto isBad = [&](int x, int y) { return bad[size_t(y) * size_t(image.width) + size_t(x)] != 0; };
    if (!charge(r, left, uint64_t(std::count(bad.begin(), bad.end(), 1)) * kNeighbours * uint64_t(image.planes)))
        return false;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (isBad(x, y))
                for (int p = 0; p < image.planes; ++p)
                    image.row(y)[size_t(x * image.planes + p)] = sameColourMean(image, x, y, p, c.cfa, isBad);
    return true;
}

bool trimBounds(ParamReader& r, Plane3& image, OpcodeContext& c) {
    // In 64 bits: after an earlier trim the origin is added to any 32-bit value.
    const int64_t t = int64_t(r.u32()) - c.originTop, l = int64_t(r.u32()) - c.originLeft;
    const int64_t b = int64_t(r.u32()) - c.originTop, rr = int64_t(r.u32()) - c.originLeft;
    if (!r.ok()) return false;
    if (t < 0 || l < 0 || b > image.height || rr > image.width || b <= t || rr <= l) {
        refuse("its TrimBounds lies outside the image");
        return r.require(false);
    }
    image.crop(int(l), int(t), int(rr - l), int(b - t));
    c.originTop += int(t), c.originLeft += int(l);
    return true;
}

bool mapTable(ParamReader& r, Plane3& image, const OpcodeContext& c) {
    AreaSpec a;
    if (!readArea(r, image, c, a)) return false;
    const uint32_t n = r.u32();
    if (!r.ok() || n == 0 || n > 65536 || r.left() < size_t(n) * 2) return false;
    std::vector<float> table(n);
    for (float& v : table) v = float(r.u16());
    // The table maps 16-bit samples: stage 1's integer codes as they are stored, whatever
    // their bit depth; values of 0..white with white at 65535.
    const double toIndex = c.codeValues ? 1.0 : 65535.0 / c.white, fromTable = 1.0 / toIndex;
    forArea(image, a, [&](float& v, int, int, int) {
        const size_t i = size_t(std::lround(within(double(v) * toIndex, 0.0, double(n - 1))));
        v = float(table[i] * fromTable);
    });
    return true;
}

bool mapPolynomial(ParamReader& r, Plane3& image, const OpcodeContext& c) {
    AreaSpec a;
    if (!readArea(r, image, c, a)) return false;
    const uint32_t degree = r.u32();
    if (!r.ok() || degree > 8) return false;
    std::vector<double> k(degree + 1);
    for (double& v : k) v = r.f64();
    if (!r.ok()) return false;
    forArea(image, a, [&](float& v, int, int, int) {
        const double x = v / c.white;
        double y = 0;
        for (size_t i = k.size(); i-- > 0;) y = y * x + k[i];
        v = float(within(y, 0.0, 1.0) * c.white);
    });
    return true;
}

// Delta or Scale per row or column: one float per row (column) of the area.
bool perLine(ParamReader& r, Plane3& image, const OpcodeContext& c, bool rows, bool scale) {
    AreaSpec a;
    if (!readArea(r, image, c, a)) return false;
    const uint32_t n = r.u32();
    if (!r.ok() || r.left() < size_t(n) * 4) return false;
    std::vector<float> values(n);
    for (float& v : values) v = r.f32();
    if (!r.ok()) return false;
    forArea(image, a, [&](float& v, int y, int x, int) {
        const size_t i = size_t(rows ? (y - a.top) / a.rowPitch : (x - a.left) / a.colPitch);
        if (i >= values.size()) return;
        v = scale ? v * values[i] : v + values[i] * float(c.white);
        v = float(within(double(v), 0.0, ceiling(c)));
    });
    return true;
}

}  // namespace

Status applyOpcodeList(const std::vector<uint8_t>& list, Plane3& image, OpcodeContext& context) {
    if (list.empty()) return Status::ok;
    ParamReader header(list.data(), list.size());
    const uint32_t count = header.u32();
    size_t at = 4;
    // Every opcode the reader runs is charged at least a pass over the image's samples.
    auto samples = [&] { return uint64_t(image.width) * uint64_t(image.height) * uint64_t(std::max(image.planes, 1)); };
    uint64_t left = kOpcodePasses * samples();
    for (uint32_t i = 0; i < count; ++i) {
        ParamReader h(list.data() + at, list.size() - std::min(at, list.size()));
        const uint32_t id = h.u32();
        h.u32();  // DNG version the opcode was defined in
        const uint32_t flags = h.u32(), size = h.u32();
        if (!h.ok() || h.left() < size) return Status::damaged;
        const bool optional = flags & 1;
        ParamReader r(list.data() + at + 16, size);
        at += 16 + size_t(size);
        bool done = false, known = true;
        if (id >= uint32_t(OpcodeID::warpRectilinear) && id <= uint32_t(OpcodeID::scalePerColumn) &&
            !charge(r, left, samples()))
            return Status::badFormat;
        switch (OpcodeID(id)) {
            case OpcodeID::warpRectilinear: done = warpRectilinear(r, image); break;
            case OpcodeID::warpFisheye: done = warpFisheye(r, image); break;
            case OpcodeID::fixVignetteRadial: done = fixVignetteRadial(r, image, context); break;
            case OpcodeID::fixBadPixelsConstant: done = fixBadPixelsConstant(r, image, context, left); break;
            case OpcodeID::fixBadPixelsList: done = fixBadPixelsList(r, image, context, left); break;
            case OpcodeID::trimBounds: done = trimBounds(r, image, context); break;
            case OpcodeID::mapTable: done = mapTable(r, image, context); break;
            case OpcodeID::mapPolynomial: done = mapPolynomial(r, image, context); break;
            case OpcodeID::gainMap: done = gainMap(r, image, context); break;
            case OpcodeID::deltaPerRow: done = perLine(r, image, context, true, false); break;
            case OpcodeID::deltaPerColumn: done = perLine(r, image, context, false, false); break;
            case OpcodeID::scalePerRow: done = perLine(r, image, context, true, true); break;
            case OpcodeID::scalePerColumn: done = perLine(r, image, context, false, true); break;
            default: known = false; break;
        }
        // A number the format does not allow fails the file, optional opcode or not.
        if (r.bad()) return Status::badFormat;
        if (!done && !optional) return known ? Status::damaged : Status::unsupported;
    }
    return Status::ok;
}

}  // namespace gw::dng
