/*
 * Samples a quarter of the outline as a Bézier curve, mirrors it into one span per row, draws the
 * spans as zeros into a mask of 255 and blurs that mask, which then weights the change to each
 * pixel. The outline is laid out on the full photo at working scale and shifted by crop and
 * centre, so it keeps its place on the photo when the crop changes. Spans need points sorted by y,
 * and drawing needs spans with distinct rows.
 */
#include "effects/vignette/GWVignetteEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/effect_pixels.h"
#include "kernels/RD_Effects.h"
#include "kernels/exposure.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

// processImage reads these by position (0 to 4, then 6), so their order must match it; index 5 is
// the separator, whose value parameterValueAtIndex refuses. Archived values are matched by
// identifier, so a renamed one loads as its default.
GWParameterArray GWVignetteEffect::defaultParameters() {
    auto p = [](const char* key, float lo, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), lo, 100, def, id);
    };
    return {
        //  display name      min  default  identifier                      (max 100)
        p("Amount",         -100,   0, "GWVignetteEffect_Amount"),
        p("Vignette Size",     0,  50, "GWVignetteEffect_Midpoint"),
        p("Roundness",      -100,   0, "GWVignetteEffect_Roundness"),
        p("Feather",        -100,   0, "GWVignetteEffect_Feather"),
        p("Luminosity",        0,   0, "GWVignetteEffect_CenterBrightness"),
        GWSepparatorParameter::parameterWithName("", false),
        // The centre as fractions of the full photo's width and height, from its left and bottom.
        GWCustomCellParameter::parameterWithCellClass("GWVignetteControlCell", ValueArray{Value(0.5), Value(0.5)}),
    };
}

namespace vignette {

int compare(const void* a, const void* b) {
    const double ya = static_cast<const Point*>(a)->y, yb = static_cast<const Point*>(b)->y;
    return ya < yb ? -1 : (ya > yb ? 1 : 0);
}

// Row 0 belongs to the point with the smallest y, and d counts rows from there. Each point gives a
// span and its mirror: in a frame 100 wide without offset, x = 10 gives 10 to 90.
void createVignetteXOffsets(const std::vector<Point>& sorted, std::vector<RowSpan>& rows, int32_t offsetX,
                            int32_t offsetY, int32_t frameWidth, int32_t frameHeight) {
    const int64_t nrows = int64_t(rows.size());
    if (sorted.empty() || nrows == 0) return;
    const float yFirst = float(sorted.front().y);
    // In order: a later point overwrites a row that an earlier one wrote.
    for (const Point& p : sorted) {
        const float xf = float(p.x), yf = float(p.y);
        const int64_t d = int64_t(yf - yFirst);
        if (d < 0 || d >= nrows) continue;
        const int32_t left = int32_t(xf - float(offsetX));
        const int32_t right = int32_t(float(frameWidth) - xf - float(offsetX));
        rows[size_t(d)] = {left, right, int32_t(yf - float(offsetY)), true};
        rows[size_t(nrows - 1 - d)] = {left, right, int32_t(float(frameHeight - 1) - yf - float(offsetY)), true};
    }
    // The first point has set row 0, so each gap finds a filled row before it. At roundness -100
    // the curve covers just a corner, and this copying makes the straight sides.
    for (int64_t i = 1; i < nrows; ++i) {
        RowSpan& row = rows[size_t(i)];
        const RowSpan& above = rows[size_t(i - 1)];
        if (!row.set && above.set) row = {above.left, above.right, 0, true};
    }
    // Truncation can give heights such as -0.5 and 0.5 the same y, and filled gaps hold 0.
    // Renumbering makes each y distinct, which the parallel drawing relies on.
    const int32_t y0 = rows[0].y;
    for (int64_t i = 0; i < nrows; ++i) rows[size_t(i)].y = y0 + int32_t(i);
}

void createVignette(const std::vector<RowSpan>& rows, uint8_t* mask, int64_t maskWidth, int64_t maskHeight,
                    int32_t margin) {
    // Every row has its own y, so the rows write disjoint mask rows.
    parallelFor(rows.size(), [&](size_t i) {
        const RowSpan& row = rows[i];
        const int64_t y = int64_t(row.y) + margin;
        const int64_t left = int64_t(row.left) + margin, right = int64_t(row.right) + margin;
        if (!row.set || y < 0 || y >= maskHeight || right <= 0 || left >= maskWidth) return;
        const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min(right, maskWidth);
        if (x1 > x0) std::memset(mask + y * maskWidth + x0, 0, size_t(x1 - x0));
    });
}

}  // namespace vignette

void GWVignetteEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor& preprocessor) {
    using vignette::Point;
    const float a = parameterValueAtIndex(0) / 100.0f;
    const float to = parameterValueAtIndex(1) / 100.0f;
    const float r = parameterValueAtIndex(2) / 100.0f;
    const float tf = (parameterValueAtIndex(3) + 100.0f) * 0.005f;
    const float cb = 0.005f * parameterValueAtIndex(4);
    const auto* centre = dynamic_cast<const GWCustomCellParameter*>(parameters()[6].get());
    const ValueArray centreValues = centre ? centre->values() : ValueArray{};
    const double cx = centreValues.size() > 0 ? centreValues[0].toDouble(0.5) : 0.5;
    const double cy = centreValues.size() > 1 ? centreValues[1].toDouble(0.5) : 0.5;

    // Cubing keeps the sign and softens small amounts: 50 gives 0.125, -50 gives -0.05625, and
    // -100 stops at -0.45.
    const float e = a >= 0 ? a * a * a : 0.45f * a * a * a;
    // Sizes 0, 50 and 100 give o = 0.125, 0.5 and 0.8. At 50, k is 1 and d0 is 0, so with
    // roundness 0 the outline touches the middle of each frame edge.
    const float o = to <= 0.5f ? 0.125f + 0.75f * to : 0.5f + 0.6f * (to - 0.5f);
    const float k = o + 0.5f;
    // Feather -100, 0 and 100 give ph = 0.05, 0.93 and 2.25.
    const float ph = tf <= 0.5f ? 0.05f + 1.76f * tf : 0.93f + 2.6399999f * (tf - 0.5f);
    const float cxr = float(1.0 - cx), cyr = float(1.0 - cy);

    const int64_t w = int64_t(input->imageWidth()), h = int64_t(input->imageHeight());
    const Rect crop = preprocessor.cropRect();
    const Size full = preprocessor.originalSize();
    if (!(crop.width() > 0) || !(full.width > 0) || !(full.height > 0)) {
        GWLOG(kGWLogLevelDebug, "vignette: no crop frame, skipped");
        effects::copyWhenDistinct(input, output);
        return;
    }

    // The full photo at working scale.
    const float sv = float(w) / float(crop.width());
    // A 4000-wide crop of a 6000 x 4000 photo, rendered 1000 wide, gives sv = 0.25, U = 1500 and V
    // = 1000.
    const int32_t U = int32_t(full.width * sv), V = int32_t(full.height * sv);
    const int32_t X2 = U / 2, Y2 = V / 2;
    const float ac = float(std::min(U, V)) / 10.0f;
    const float d0 = 0.5f * ac * (1.0f - 2.0f * o);
    const double m = (double(X2) + double(Y2)) / 2.0;

    // Quarter outline: P0 on the horizontal middle line, P3 on the vertical one.
    Point P0, P3;
    // Positive roundness pulls both half-axes towards their mean m, at 100 a circle of radius k *
    // m. Negative roundness slides the ends to (d0, ac) and (ac, d0), leaving a rounded corner.
    if (r > 0) {
        P0 = {X2 + k * (r * (X2 - m) + (1 - r) * d0 - X2), double(Y2)};
        P3 = {double(X2), Y2 + k * (r * (Y2 - m) + (1 - r) * d0 - Y2)};
    } else {
        const double q = -r;
        const Point E0 = {X2 + k * (d0 - X2), double(Y2)};
        const Point E3 = {double(X2), Y2 + k * (d0 - Y2)};
        P0 = {(1 - q) * E0.x + q * d0, (1 - q) * E0.y + q * ac};
        P3 = {(1 - q) * E3.x + q * ac, (1 - q) * E3.y + q * d0};
    }
    const double n = P0.y - P3.y;
    const double c55 = double(0.55f);
    // The curve leaves P0 vertically and reaches P3 horizontally, so the mirrored quarters join
    // without a kink; 0.55 approximates an elliptical arc.
    const Point P1 = {P0.x, P0.y - c55 * n};
    const Point P2 = {P3.x - c55 * (P3.x - P0.x), P3.y};
    // About one sample per row of height. Zero samples must return early, since points.front()
    // below needs an element.
    const int64_t count = int64_t(n);
    if (count <= 0) {
        GWLOG(kGWLogLevelDebug, "vignette: outline without samples, skipped");
        effects::copyWhenDistinct(input, output);
        return;
    }
    std::vector<Point> points(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const double t = double(i) / double(count), u = 1 - t;
        points[size_t(i)] = {u * u * u * P0.x + 3 * u * u * t * P1.x + 3 * u * t * t * P2.x + t * t * t * P3.x,
                             u * u * u * P0.y + 3 * u * u * t * P1.y + 3 * u * t * t * P2.y + t * t * t * P3.y};
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& p, const Point& q) { return vignette::compare(&p, &q) < 0; });
    const int64_t minY = int64_t(points.front().y);

    // These offsets are subtracted from the outline: a centre x of 0.7 adds -0.2 of the full width
    // to Ox, which moves the outline right by that much.
    const int32_t Ox = int32_t(sv * ((cxr - 0.5) * full.width + crop.x()));
    const int32_t Oy = int32_t(sv * ((cyr - 0.5) * full.height + crop.y()));
    const int64_t nrows = 2 * (Y2 - minY);
    if (nrows <= 0) {
        GWLOG(kGWLogLevelDebug, "vignette: outline without rows, skipped");
        effects::copyWhenDistinct(input, output);
        return;
    }
    std::vector<vignette::RowSpan> rows(static_cast<size_t>(nrows));
    vignette::createVignetteXOffsets(points, rows, Ox, Oy, U, V);
    points = {};

    // The mask, feathered by three box blurs.
    const int32_t F = int32_t(ph * float(full.width / 10.0) * sv);
    // The margin of 2 F per side lets an outline beyond the picture still feather into it; the
    // blur sizes F/4, F/2 and F sum to at most 1.75 F.
    const int64_t Wm = w + 4 * int64_t(F), Hm = h + 4 * int64_t(F);
    std::vector<uint8_t> M(size_t(Wm * Hm), 255), M2(size_t(Wm * Hm), 255);
    vignette::createVignette(rows, M.data(), Wm, Hm, 2 * F);
    rows = {};
    {
        std::vector<int> scratch(static_cast<size_t>(Wm));
        const int wm = int(Wm), hm = int(Hm);
        fast_blur(M.data(), M2.data(), wm, hm, wm, wm, 1, 1, F / 4, F / 4, scratch.data());
        fast_blur(M2.data(), M.data(), wm, hm, wm, wm, 1, 1, F / 2, F / 2, scratch.data());
        fast_blur(M.data(), M2.data(), wm, hm, wm, wm, 1, 1, F, F, scratch.data());
    }
    M = {};

    // The mask's rows run upwards, like the centre's y and the crop rectangle's.
    const int64_t a3 = Wm / 2 - w / 2, a4 = Hm / 2 - h / 2;
    const float hh = cb + 0.5f, uu = 1.0f + 0.35f * cb;
    const float* src = input->data();
    float* dst = output->data();
    parallelFor(size_t(h), [&](size_t j) {
        // a4 equals the margin 2 F, so image row 0 reads mask row 2 F + h - 1 and the last image
        // row reads 2 F.
        const uint8_t* maskRow = M2.data() + (Hm - 1 - a4 - int64_t(j)) * Wm + a3;
        for (int64_t x = 0; x < w; ++x) {
            const size_t i = (j * size_t(w) + size_t(x)) * 4;
            const float mv = float(maskRow[x]) / 255.0f;
            const float c = std::fabs(e) * mv;
            dst[i] = src[i];
            for (size_t ch = i + 1; ch < i + 4; ++ch) {
                float v = src[ch];
                if (cb > 0) {
                    // With luminosity 100, hh is 1 and uu is 1.175: v = 0.5 becomes 0.75, then
                    // 0.79375. The second step can leave 0..1, hence the clamp; the weight 1 - mv
                    // fades the brightening out towards the outside.
                    float y = 2.0f * hh * v + (1.0f - 2.0f * hh) * v * v;
                    y = (y - 0.5f) * uu + 0.5f;
                    v = effects::clamp01(v + (y - v) * (1.0f - mv));
                }
                // Lightening is a screen blend: v = 0.5 and c = 0.5 give 0.75. Otherwise the
                // factor falls from 1 inside to 0.55 outside at amount -100; amount 0 also comes
                // here, with factor 1.
                dst[ch] = e > 0 ? float(1.0 - (1.0 - double(v)) * (1.0 - double(c))) : apply_exposure(v, 1.0f - c, 0.9f, 0.5f);
            }
        }
    });
}

}  // namespace gw
