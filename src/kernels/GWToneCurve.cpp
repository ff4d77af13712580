/*
 * Turns a list of control points and a power into a lookup table over 0..1, and copies, compares,
 * hashes and archives that pair. For a table the power becomes an exponent that warps x, the
 * points are sorted and merged, a natural cubic spline is sampled through them, and the samples
 * are read back through the same warp. The tables are malloc buffers that the caller must release
 * with std::free, as GWToneCurveTable does.
 */
#include "kernels/GWToneCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/error.h"
#include "platform/parallel.h"

namespace {

const bool registered = [] {
    gw::ArchiveClassRegistry::shared().registerClass<GWToneCurve>("GWToneCurve");
    return true;
}();

double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }  // NaN -> 0

// floor(v * 100000) as an unsigned 64-bit number; negative and NaN give 0, huge values saturate.
uint64_t hashPart(double v) {
    const double f = std::floor(v * 100000.0);
    if (!(f > 0.0)) return 0;
    // The literal rounds to 2^64 as a double, so this catches values whose cast below would be
    // undefined.
    if (f >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(f);
}

float* allocFloats(int64_t count) {
    // The upper limit keeps the byte count below 2^42, far from overflowing a 64-bit size.
    GW_REQUIRE(count > 0 && count < (int64_t{1} << 40), "table size");
    auto* p = static_cast<float*>(std::malloc(static_cast<size_t>(count) * sizeof(float)));
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

GWToneCurveTable::~GWToneCurveTable() { std::free(elements_); }

std::shared_ptr<GWToneCurve> GWToneCurve::curveWithPoints(const std::vector<gw::Point>& points, double power) {
    auto curve = std::make_shared<GWToneCurve>();
    curve->controlPoints_ = points;
    curve->power_ = clamp01(power);  // as on decode: outside [0, 1] the warp has no valid exponent
    return curve;
}

// The buffer holds n + 1 floats, indices 0 to n; without control points it is null.
std::unique_ptr<GWToneCurveTable> GWToneCurve::tableWithNumberOfElements(int64_t n) const {
    return std::make_unique<GWToneCurveTable>(
        CreatePreparedSplineCurve(controlPoints_, n, GWToneCurvePowerFunction(power_)), n);
}

std::shared_ptr<GWToneCurve> GWToneCurve::copy() const { return curveWithPoints(controlPoints_, power_); }

bool GWToneCurve::isEqual(const GWToneCurve& other) const {
    return other.power_ == power_ && other.controlPoints_ == controlPoints_;
}

// XOR ignores order, so the same points in another order share a hash while isEqual still compares
// the lists in order.
uint64_t GWToneCurve::hash() const {
    uint64_t h = 0;
    for (const gw::Point& p : controlPoints_) h ^= hashPart(p.x) ^ hashPart(p.y);
    return h ^ hashPart(power_);
}

void GWToneCurve::encodeWithCoder(gw::KeyedArchiver& coder) const {
    gw::ValueArray points;
    for (const gw::Point& p : controlPoints_) points.push_back(gw::Value(gw::toString(p)));
    coder.encodeObject("controlPoints", gw::ArchiveItem(gw::Value(std::move(points))));
    coder.encodeDouble("power", power_);
}

// After a false return the curve may hold the points read before the bad entry and its old power.
// A null point list is accepted as an empty curve.
bool GWToneCurve::initWithCoder(gw::KeyedUnarchiver& coder) {
    const gw::Value points = coder.decodeValue("controlPoints");
    controlPoints_.clear();
    if (!points.isNull()) {
        const gw::ValueArray* list = points.array();
        if (!list) return false;
        for (const gw::Value& v : *list) {
            if (!v.isString()) return false;
            const auto p = gw::pointFromString(v.toString());
            if (!p) return false;
            controlPoints_.push_back(*p);
        }
    }
    // Powers outside [0, 1] give exponents of zero or below, whose warp sends points to infinity.
    power_ = clamp01(coder.decodeDouble("power"));
    return !coder.error();
}

// Falls from 3.5 at p = 0 through 1 at 0.5 (no warp) to 0.25 at 1, so it stays positive and can be
// divided by.
double GWToneCurvePowerFunction(double p) {
    const double d = p - 0.5;
    return 1.0 - d * (d > 0.0 ? 1.5 : 5.0);
}

// Needs strictly increasing x, since the slopes divide by the gaps. The first and last rows stay
// identity with a zero right side, which makes the curvature zero at both ends. For (0,0), (1,1),
// (2,0) the middle row is 2/3 * d = -2, so d = -3.
std::vector<double> SecondDerivative(const std::vector<gw::Point>& points) {
    const size_t c = points.size();
    if (c < 2) return {};
    std::vector<double> sub(c, 0.0), diag(c, 1.0), super(c, 0.0), r(c, 0.0);
    for (size_t i = 1; i + 1 < c; ++i) {
        const gw::Point &a = points[i - 1], &b = points[i], &n = points[i + 1];
        sub[i] = (b.x - a.x) / 6.0;
        diag[i] = (n.x - a.x) / 3.0;
        super[i] = (n.x - b.x) / 6.0;
        r[i] = (n.y - b.y) / (n.x - b.x) - (b.y - a.y) / (b.x - a.x);
    }
    for (size_t i = 1; i < c; ++i) {
        const double k = sub[i] / diag[i - 1];
        diag[i] -= k * super[i - 1];
        sub[i] = 0.0;
        r[i] -= k * r[i - 1];
    }
    // The forward pass has zeroed sub, so this one clears super without changing diag and leaves
    // one division per row.
    for (size_t i = c - 1; i-- > 0;) {
        const double k = super[i] / diag[i + 1];
        diag[i] -= k * sub[i + 1];
        super[i] = 0.0;
        r[i] -= k * r[i + 1];
    }
    for (size_t i = 0; i < c; ++i) r[i] /= diag[i];
    return r;
}

// Takes points in table units, x and y in 0..n, and returns n + 2 levels divided by n, or null for
// fewer than two points.
float* CreateSplineCurve(const std::vector<gw::Point>& points, int64_t n) {
    const std::vector<double> d = SecondDerivative(points);
    if (d.empty()) return nullptr;
    float* out = allocFloats(n + 2);
    const double dn = static_cast<double>(n);
    // Index ranges are kept inside the table whatever the points: x outside [0, n] writes nothing
    // beyond it.
    auto cell = [&](double x) { return static_cast<int64_t>(std::clamp(std::floor(x), 0.0, dn + 2.0)); };
    // With sorted points the half-open cell ranges do not overlap, so segments can be written in
    // parallel. Flooring can start a segment just before its point: from x = 2.5 to 6.5 it fills
    // cells 2 to 5, the first with t = -0.125.
    gw::parallelFor(points.size() - 1, [&](size_t k) {
        const gw::Point &p0 = points[k], &p1 = points[k + 1];
        const double span = p1.x - p0.x;
        for (int64_t i = cell(p0.x); i < cell(p1.x); ++i) {
            const double t = (static_cast<double>(i) - p0.x) / span, u = 1.0 - t;
            double v = u * p0.y + t * p1.y + ((u * u * u - u) * d[k] + (t * t * t - t) * d[k + 1]) * span * span / 6.0;
            // The cubic can overshoot its control points, so the level is held to 0..n.
            v = v > 0.0 ? (v < dn ? v : dn) : 0.0;
            out[i] = static_cast<float>(v / dn);
        }
    });
    const float first = static_cast<float>(points.front().y / dn), last = static_cast<float>(points.back().y / dn);
    std::fill(out, out + std::min(cell(points.front().x), n + 2), first);
    for (int64_t i = cell(points.back().x); i < n; ++i) out[i] = last;
    out[n] = out[n + 1] = last;
    return out;
}

float* CreatePreparedSplineCurve(const std::vector<gw::Point>& points, int64_t n, double exponent) {
    if (points.empty()) return nullptr;
    GW_REQUIRE(n > 0, "n > 0");
    std::vector<gw::Point> warped;
    warped.reserve(points.size());
    for (const gw::Point& p : points)
        warped.push_back({clamp01(std::pow(clamp01(p.x), 1.0 / exponent)), clamp01(p.y)});
    // Ordering by the float value matches the equality test of the merge below, which needs equal
    // x to be adjacent.
    std::stable_sort(warped.begin(), warped.end(), [](const gw::Point& a, const gw::Point& b) {
        return static_cast<float>(a.x) < static_cast<float>(b.x);
    });
    // Points at one x (also those clamped together) would give the spline a segment of zero
    // width and NaN everywhere: they become one point at their mean level.
    std::vector<gw::Point> merged;
    size_t runLength = 0;
    for (const gw::Point& p : warped) {
        if (!merged.empty() && static_cast<float>(merged.back().x) == static_cast<float>(p.x)) {
            ++runLength;
            // Running mean: levels 0.2, 0.4 and 0.9 go 0.2, 0.3, 0.5.
            merged.back().y += (p.y - merged.back().y) / static_cast<double>(runLength);
        } else {
            merged.push_back(p);
            runLength = 1;
        }
    }
    warped = std::move(merged);
    if (warped.size() == 1) {  // no spline through one point: its level everywhere
        float* out = allocFloats(n + 1);
        std::fill(out, out + n + 1, static_cast<float>(warped[0].y));
        return out;
    }
    const double dn = static_cast<double>(n);
    for (gw::Point& p : warped) p = {p.x * dn, p.y * dn};
    // At least two distinct x remain here, so the result is not null.
    float* spline = CreateSplineCurve(warped, n);
    float* out = allocFloats(n + 1);
    const float inverse = static_cast<float>(1.0 / exponent), fn = static_cast<float>(n);
    for (int64_t i = 0; i <= n; ++i) {
        // Repeats the warp given to the points, so the curve still meets them and the power bends
        // just the stretches between. With n = 256 and exponent 0.25, a point at x = 0.5 sits at
        // 0.5^4 * 256 = 16, and i = 128 reads cell 16.
        const float at = std::pow(static_cast<float>(i) / fn, inverse) * fn;
        // The index is truncated, not interpolated, and may reach n + 1 if float rounding lifts
        // it, hence the spline's two extra cells.
        const int64_t j = at > 0.0f ? std::min(static_cast<int64_t>(at), n + 1) : 0;
        out[i] = spline[j];
    }
    std::free(spline);
    return out;
}
