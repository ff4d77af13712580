// Painting the mask: brush strokes of soft circular dabs (plain, erasing, or following the
// colour under the brush) and the previewed linear gradient.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWMask.h"
#include "image/GWImage.h"
#include "kernels/SmartBrush.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

namespace {

// Paints soft round dabs and a linear gradient into the mask buffers. A stroke point is queued,
// turned into pixels and an inner and outer radius, and laid down as dabs spaced along the way
// from the last point. Each dab gathers coverage in session_, capped by the opacity, and
// recomputes blend_ from the untouched base data_, so overlapping dabs of one group do not pile up
// past the cap. The gradient is previewed in session_ over blend_ until it is applied or
// discarded. Points have y upwards while buffer rows run downwards.
bool sameRadius(float a, float b) {
    if (a == b) return true;
    if (a == 0 || b == 0) return false;
    const float d = std::fabs(a - b);
    return d >= std::numeric_limits<float>::min() && d / (std::fabs(a) + std::fabs(b)) < 1e-8f;
}

// Full coverage up to the inner radius a, then a bell curve down to the outer radius R. For a =
// 50, R = 150 entry 128 has x = 0.5, t = 0.68 and coverage 0.63, stored as 160. At the rim t nears
// 2.718 and the value truncates to 0.
void buildTable(int32_t* table, float a, float R) {
    const float r0 = a / R, k = (R - a) / R;
    constexpr double e = 2.718281828459045;
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 256.0f;
        float coverage;
        if (x < r0)
            coverage = 1;
        else if (k < 1e-6f)
            coverage = 0;
        else {
            const float t = float(double(x - (1 - k)) * e / double(k));
            coverage = std::exp(-(t * t));
        }
        table[i] = int32_t(coverage * 255.0f);
    }
    // Every distance at or beyond the outer radius is clamped to this entry. A hard brush would
    // otherwise have full coverage here and paint the corners of its square stamp.
    table[255] = 0;
}

// What erasing with coverage nv leaves of level C: (255 - nv) C / 255 exactly, by
// (p + 1 + (p >> 8)) >> 8 = p / 255 for every 16-bit p. The shift with "+ 1" would leave 1
// where nothing was or all was erased, and x (1 / 255) in floats 254 where nothing was erased.
int erasedLevel(int nv, int C) {
    const int kept = (255 - nv) * C;
    // Nothing erased from 200 gives 51000, then (51000 + 1 + 199) >> 8 = 200, so the level
    // survives unchanged.
    return (kept + 1 + (kept >> 8)) >> 8;
}

}  // namespace

GWBrushLookup createLookup(float inner, float outer) {
    // The last table and stamp, kept for the process; the stamp is shared, so a rebuild for
    // other radii never pulls it from under a caller.
    static std::mutex lock;
    static GWBrushLookup cached;
    static float cachedInner = -1, cachedOuter = -1;
    // Held while rebuilding too, so two threads never write the cached entry at once and the radii
    // always belong to the table beside them.
    std::lock_guard<std::mutex> guard(lock);
    if (cached.stamp && sameRadius(inner, cachedInner) && sameRadius(outer, cachedOuter)) return cached;
    GWBrushLookup l;
    buildTable(l.table, inner, outer);
    const float R = outer;
    l.side = int(2 * R + 1);
    const int D = std::max(l.side, 0);
    auto stamp = std::make_shared<std::vector<uint8_t>>(size_t(D) * size_t(D));
    const float c = float(int(R + 1));
    // Scales distances so that the outer radius lands on index 255. With R = 150 a pixel 75 away
    // from the centre gets 127.5 and uses entry 127.
    const float s = (1 / R) * 255;
    for (int j = 0; j < D; ++j)
        for (int m = 0; m < D; ++m) {
            const float d = std::sqrt((c - float(m)) * (c - float(m)) + (c - float(j)) * (c - float(j))) * s;
            // A zero radius makes the centre 0 times infinity, which is NaN and may not be cast to
            // an index.
            const int idx = std::isnan(d) ? 255 : int(std::min(255.0f, d));
            (*stamp)[size_t(j) * size_t(D) + size_t(m)] = uint8_t(l.table[idx]);
        }
    l.stamp = std::move(stamp);
    cached = l;
    cachedInner = inner;
    cachedOuter = outer;
    return l;
}

// The result runs from 0 to 360 degrees; greys have no hue and return 0, the same as pure red. For
// r 0.2, g 0.4, b 0.8 blue is largest: 60 * (-0.2 / 0.6 + 4) = 220.
float RDPixelF2H(const float* p) {
    const float r = p[1], g = p[2], b = p[3];
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    if (!(d > 0)) return 0;
    if (r == mx) {
        const float h = 60 * (g - b) / d;
        // A red with more blue than green comes out negative and is turned round the circle, so
        // -20 becomes 340.
        return h < 0 ? h + 360 : h;
    }
    if (g == mx) return 60 * ((b - r) / d + 2);
    return 60 * ((r - g) / d + 4);
}

void GWMask::updateAtRelativePoint(Point point, double brushScale, double pressure) {
    // Written as a negated comparison so that a NaN scale is refused as well.
    if (width_ == 0 || !(brushScale > 0)) return;
    // Makes the radius a fraction of the shorter side. A radius of 125 at scale 2 on a 4000 x 3000
    // mask is 0.0208, which becomes 62 pixels when painted.
    double r = brushRadius / double(std::min(width_, height_)) / brushScale;
    double o = opacity;
    if (penAdjustRadius) r *= pressure;
    if (!(r > 0) || !std::isfinite(r)) return;
    if (penAdjustOpacity) o *= pressure;
    std::weak_ptr<GWMask> weak = weak_from_this();
    // Radius and opacity are fixed at the time of the call, but softness, erase and smart mode are
    // read when the queued block runs.
    imageProcessingQueue().async([weak, point, r, o] {
        if (auto self = weak.lock()) self->updateAtRelativePoint(point, RelativeBrushRadius{r}, o);
    });
}

void GWMask::updateAtRelativePoint(Point P, RelativeBrushRadius radius, double o) {
    const double relativeRadius = radius.value;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (width_ == 0 || !std::isfinite(P.x) || !std::isfinite(P.y) || !std::isfinite(relativeRadius)) return;
        const double W = double(width_), H = double(height_);
        const Point q{std::floor(P.x * W), std::floor(P.y * H)};
        const double r = std::max(std::floor(std::min(W, H) * relativeRadius), 1.0);
        const double soft = std::clamp(softness, 0.0, 1.0);
        // Softness moves the two radii apart evenly around r. For r = 100, softness 0.5 gives 50
        // and 150, and softness 0 gives 100 and 100, a hard edge.
        const float a = float((1 - soft) * r);
        const float R = float(2 * r) - a;
        const uint8_t O = uint8_t(int(std::clamp(o, 0.0, 1.0) * 255));
        const GWBrushLookup lookup = createLookup(a, R);
        auto paint = [&](double x, double y) {
            if (smartMode)
                smartDab(float(x), float(y), R, lookup, O);
            else
                dab(float(x), float(y), R, lookup, O);
        };
        if (lastPoint_.x == 0 && lastPoint_.y == 0) {
            paint(q.x, q.y);
        } else {
            const int spacing = int(std::max(R * 0.3f, 1.0f));
            const double dx = q.x - lastPoint_.x, dy = q.y - lastPoint_.y;
            const int d = int(std::sqrt(float(dx * dx + dy * dy)));
            // Returns without moving lastPoint_, so short movements add up until a full spacing is
            // reached.
            if (d < spacing) return;
            // Rounding up keeps the steps within the spacing. With R = 150 the spacing is 45; a
            // distance of 100 gives 3 dabs about 33 apart. They run back from the new point and
            // stop short of the last one, which is already painted.
            const int n = int(std::ceil(double(d) / spacing));
            const double sx = dx / n, sy = dy / n;
            for (int i = 0; i < n; ++i) paint(q.x - i * sx, q.y - i * sy);
        }
        const GWMaskBounds b = bounds_;
        // The rectangle covers everything the open group has touched so far, not just these dabs.
        post(ValueDictionary{{"rect", toString(Rect{double(b.minX), double(b.minY), double(b.maxX) - b.minX,
                                                    double(b.maxY) - b.minY})}});
        lastPoint_ = q;
    });
}

bool GWMask::dabArea(float x, float y, float R, int64_t D, DabArea& a) {
    a.L = int64_t(x - R);
    // Flips y, as the point counts from the bottom and rows from the top.
    a.T = int64_t(float(height_) - y - R);
    // For x = 100, R = 150 and a side of 301, L is -50 and the dab covers columns 0 to 250.
    a.right = std::min(width_, a.L + D);
    a.bottom = std::min(height_, a.T + D);
    a.left = std::max<int64_t>(a.L, 0);
    a.top = std::max<int64_t>(a.T, 0);
    if (a.right <= a.left || a.bottom <= a.top) return false;
    // The bounds must take in every pixel a dab writes, because undo restores nothing outside
    // them.
    bounds_.minX = std::min(bounds_.minX, int32_t(a.left));
    bounds_.minY = std::min(bounds_.minY, int32_t(a.top));
    bounds_.maxX = std::max(bounds_.maxX, int32_t(a.right));
    bounds_.maxY = std::max(bounds_.maxY, int32_t(a.bottom));
    return true;
}

void GWMask::dab(float x, float y, float R, const GWBrushLookup& lookup, uint8_t O) {
    const int64_t W = width_;
    const int64_t D = lookup.side;
    DabArea area;
    if (!dabArea(x, y, R, D, area)) return;
    // Plain copies, not a structured binding: the row lambdas capture them.
    const int64_t L = area.L, T = area.T, left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    // The stamp's column for mask column left is left - L (also where the dab is clipped).
    const int64_t ox = left - L, oy = top - T;
    const uint8_t* stamp = lookup.stamp->data();
    const bool erase = eraseMode;
    // Each task writes only its own row of session_ and blend_, so the rows need no locking.
    parallelFor(size_t(bottom - top), [&](size_t i) {
        const int64_t row = top + int64_t(i);
        const uint8_t* s = stamp + size_t(oy + int64_t(i)) * size_t(D) + size_t(ox);
        uint8_t* v = &session_[size_t(row) * size_t(W)];
        uint8_t* res = &blend_[size_t(row) * size_t(W)];
        const uint8_t* base = &data_[size_t(row) * size_t(W)];
        const int64_t count = right - left;
        int64_t j = 0;
        // Groups of four in 16-bit integer arithmetic, x y / 255 taken as (x y) >> 8.
        for (; j + 4 <= count; j += 4)
            for (int64_t k = j; k < j + 4; ++k) {
                const size_t px = size_t(left + k);
                const int sv = s[k], vv = v[px], C = base[px];
                const int w = vv + sv - ((sv * vv) >> 8);
                // The cap limits new coverage, and the maximum keeps stronger coverage from
                // earlier in the stroke. Stamp 160 over 100 gives 260 - 62 = 198, which an opacity
                // byte of 127 cuts to 127.
                const int nv = std::max(vv, std::min(w, int(O)));
                const int out = erase ? erasedLevel(nv, C) : nv + C - ((nv * C) >> 8);
                v[px] = uint8_t(nv);
                // Full coverage over a full base gives 510 - 254 = 256, which would wrap to 0
                // without the clamp.
                res[px] = uint8_t(std::clamp(out, 0, 255));
            }
        // Takes the up to three columns left over, in float arithmetic that can differ by a level:
        // 160 over 100 gives 197 here and 198 above.
        for (; j < count; ++j) {
            const size_t px = size_t(left + j);
            const float sv = s[j], vv = v[px], C = base[px];
            const int w = int(vv + sv - sv * vv * (1.0f / 255.0f));
            const int nv = std::max(int(vv), std::min(w, int(O)));
            const float fnv = float(nv);
            const int out = erase ? erasedLevel(nv, int(C)) : int(fnv + C - fnv * C * (1.0f / 255.0f));
            v[px] = uint8_t(nv);
            res[px] = uint8_t(std::clamp(out, 0, 255));
        }
    });
}

void GWMask::smartDab(float x, float y, float R, const GWBrushLookup& lookup, uint8_t O) {
    const GWImagePtr photo = originalImage;
    if (!photo || !photo->data() || int64_t(photo->imageWidth()) != width_ || int64_t(photo->imageHeight()) != height_) {
        // Without the photo of the mask's size there is no colour to follow.
        GWLOG(kGWLogLevelDebug, "smart dab without a matching photo painted as a plain dab");
        dab(x, y, R, lookup, O);
        return;
    }
    static std::once_flag classes;
    std::call_once(classes, [] { initializeSmartBrush(); });
    const int64_t W = width_, H = height_;
    const float* pixels = photo->data();
    // Clamped, so a dab centred outside the mask takes its colour from the nearest edge pixel.
    const int64_t sxp = std::clamp<int64_t>(int64_t(x), 0, W - 1), syp = std::clamp<int64_t>(int64_t(float(H) - y - 1), 0, H - 1);
    float h = RDPixelF2H(pixels + (size_t(syp) * size_t(W) + size_t(sxp)) * 4);
    GWLOG(kGWLogLevelDebug, "center h = %f", double(h));
    float weights[360] = {};
    SmartBrushRequest request{weights, &h, 1};
    updateSmartBrush(&request);

    DabArea area;
    if (!dabArea(x, y, R, lookup.side, area)) return;
    // Plain copies, not a structured binding: the row lambdas capture them.
    const int64_t L = area.L, T = area.T, left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    // Same centre as in the stamp, shifted to mask coordinates. The stamp itself cannot be used,
    // since the coverage is weighted pixel by pixel.
    const float cx = float(int64_t(float(L) + R + 1)), cy = float(int64_t(float(T) + R + 1));
    const float s = (1 / R) * 255;
    const bool erase = eraseMode;
    parallelFor(size_t(bottom - top), [&](size_t i) {
        const int64_t row = top + int64_t(i);
        for (int64_t col = left; col < right; ++col) {
            const size_t px = size_t(row) * size_t(W) + size_t(col);
            const float hue = RDPixelF2H(pixels + px * 4);
            const float d = std::sqrt((cx - float(col)) * (cx - float(col)) + (cy - float(row)) * (cy - float(row))) * s;
            const int idx = std::isnan(d) ? 255 : int(std::min(255.0f, d));
            // A tiny negative hue plus 360 can round to exactly 360, one past the end of the
            // weights.
            const int hueIndex = std::clamp(int(hue), 0, 359);
            // Closeness to the centre and the weight of the pixel's hue multiply: table value 160
            // with weight 0.5 gives 80.
            const float sv = float(int(float(lookup.table[idx]) * weights[hueIndex]));
            const float vv = session_[px], C = data_[px];
            const int w = int(sv + vv - sv * vv / 255.0f);
            const int nv = std::max(0, std::min(w, int(O)));
            const float fnv = float(nv);
            const int out = erase ? int((255.0f - fnv) * C / 255.0f) : int(fnv + C - fnv * C / 255.0f);
            session_[px] = uint8_t(nv);
            blend_[px] = uint8_t(std::clamp(out, 0, 255));
        }
    });
}

// ---- gradient

void GWMask::generateGradientAtRelativePoint(Point P, double tilt, double length, double o) {
    if (width_ == 0) return;
    // Joins an open group, so moving the gradient keeps the group and its base. In first-layer
    // mode the first call also empties the base.
    beginGrouping();
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t W = width_, H = height_;
        const double Lg = length * double(H);
        const double g = 2 * M_PI - tilt;
        gradientMode_ = true;
        const double cx = std::floor(P.x * double(W)), cy = std::floor(P.y * double(H));
        const double cg = std::cos(g), sg = std::sin(g);
        const double opacity255 = std::clamp(o, 0.0, 1.0) * 255;
        const int64_t grouped = W / 4 * 4;
        parallelFor(size_t(H), [&](size_t rr) {
            const int64_t r = int64_t(rr);
            const double dy = double(H - r) - cy;
            for (int64_t c = 0; c < W; ++c) {
                const double dx = double(c) - cx;
                const double along = cg * dy - sg * dx;
                // A zero length is a hard edge through the centre instead of a division by zero.
                double value = Lg > 0 ? (along + Lg) / (2 * Lg) : (along > 0 ? 1.0 : along < 0 ? 0.0 : 0.5);
                if (!std::isfinite(value)) value = 0;
                value = std::clamp(value, 0.0, 1.0);
                const double l = value * opacity255;
                const int level = c < grouped ? int(std::lround(l)) : int(l);
                const size_t px = size_t(r) * size_t(W) + size_t(c);
                // Taken from blend_, which the preview never changes, so each new call replaces
                // the previous gradient instead of adding to it.
                const int b = blend_[px];
                session_[px] = uint8_t(std::min(255, level + b - ((level * b) >> 8)));
            }
        });
    });
    post();
}

void GWMask::applyGradient() {
    runSynchronouslyOnImageProcessingQueue([this] {
        if (!gradientMode_) return;
        // A gradient writes the whole mask, so the undo step has to cover all of it.
        bounds_ = GWMaskBounds{0, 0, int32_t(width_), int32_t(height_)};
        // Closing the group commits blend_, so the preview must be moved there first.
        blend_ = session_;
        endGroupingLocked();
        gradientMode_ = false;
        std::fill(session_.begin(), session_.end(), 0);
    });
}

void GWMask::discardGradient() {
    bool fill = false, changed = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (!gradientMode_) return;
        gradientMode_ = false;
        // The group is dropped rather than ended, so nothing is committed and no undo step
        // appears.
        isGrouping_ = false;
        std::fill(session_.begin(), session_.end(), 0);
        changed = true;
        fill = firstLayerMode_;
    });
    if (fill)
        runNoUndoBlock([this] { fillMask(); });
    else if (changed)
        post();
}

}  // namespace gw
