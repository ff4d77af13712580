// score DIR [--size N] [--md] [--params values.json] [--bare] [--skip-rest] [--originals]: how far the
// automatic preset brings degraded copies of good photos back, and what it does to the good
// photos themselves. Each photo (reduced to at most N pixels, 640 by default) is degraded in
// sRGB (-1.5 EV, +1 EV, a warm cast of about 1500 K, a cool cast of daylight at 10000 K, contrast
// halved, shadows crushed); each
// degraded copy and the original are rendered with the photo's preset, and each degraded copy
// also with the chain at rest (no values: only the colour temperature and the final group act).
// Reported: the mean CIE ΔE2000 and the luminance SSIM of degraded, at-rest and enhanced
// against the original; for the originals their ΔE, the change of their mean luminance and of
// their share of near-black pixels, the cast the enhancement gives them (the shift of their
// image-mean CIELAB a* and b*) with the white the colour-temperature step estimated and the
// cone gains it drew; the mean luminance of face regions before and after.
// Guards: originals move by a mean ΔE <= 4, their mean luminance falls by at most 1 %, their
// near-black share (relative luminance below 0.02) grows by at most 0.5 points, and no
// degradation ends further from the original than with the chain at rest.
// For tuning, --params overrides the preset's values (--bare: starts from none) and
// --skip-rest leaves the at-rest renders out (no guard on them then); --originals renders the
// originals alone (their figures and the cast, no degradations).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "image/faces/GWFace.h"
#include "kernels/ColorTemperatureCorrection.h"
#include "look.h"
#include "probe.h"

namespace gwprobe {
namespace {

double linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encoded(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

struct Lab {
    double L, a, b;
};

Lab toLab(const float* rgb) {
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))};
}

// CIEDE2000 with unit weights.
double deltaE2000(const Lab& x, const Lab& y) {
    const double pi = 3.14159265358979323846, deg = pi / 180;
    const double C1 = std::hypot(x.a, x.b), C2 = std::hypot(y.a, y.b), Cm = (C1 + C2) / 2;
    const double Cm7 = std::pow(Cm, 7), G = 0.5 * (1 - std::sqrt(Cm7 / (Cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + G) * x.a, a2 = (1 + G) * y.a;
    const double c1 = std::hypot(a1, x.b), c2 = std::hypot(a2, y.b);
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        double h = std::atan2(b, a) / deg;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);
    const double dL = y.L - x.L, dC = c2 - c1;
    double dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(c1 * c2) * std::sin(dh / 2 * deg);
    const double Lm = (x.L + y.L) / 2, cm = (c1 + c2) / 2;
    double hm = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::fabs(h1 - h2) <= 180) hm = (h1 + h2) / 2;
        else hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double T = 1 - 0.17 * std::cos((hm - 30) * deg) + 0.24 * std::cos(2 * hm * deg) +
                     0.32 * std::cos((3 * hm + 6) * deg) - 0.20 * std::cos((4 * hm - 63) * deg);
    const double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cm7 = std::pow(cm, 7), Rc = 2 * std::sqrt(cm7 / (cm7 + std::pow(25.0, 7)));
    const double Sl = 1 + 0.015 * (Lm - 50) * (Lm - 50) / std::sqrt(20 + (Lm - 50) * (Lm - 50));
    const double Sc = 1 + 0.045 * cm, Sh = 1 + 0.015 * cm * T;
    const double Rt = -std::sin(2 * dTheta * deg) * Rc;
    return std::sqrt(std::pow(dL / Sl, 2) + std::pow(dC / Sc, 2) + std::pow(dH / Sh, 2) +
                     Rt * (dC / Sc) * (dH / Sh));
}

// Image-mean CIELAB a* and b*.
std::array<double, 2> meanAB(const RGBImage& image) {
    double a = 0, b = 0;
    const size_t n = image.width * image.height;
    for (size_t i = 0; i < n; ++i) {
        const Lab lab = toLab(&image.rgb[i * 3]);
        a += lab.a;
        b += lab.b;
    }
    return {a / double(n), b / double(n)};
}

// The colour-temperature step's estimate as the render makes it: from the layer's thumbnail.
CTcorrectionGains whiteEstimate(const gw::GWImage& image) {
    const auto thumbnail = image.clampedGWImageConstrainedToSize(gw::Size{500, 500});
    if (!thumbnail || !thumbnail->data()) return {};
    return CTcorrectionEstimate(thumbnail->data(), int(thumbnail->imageWidth() * thumbnail->imageHeight()));
}

// "5230 K, tint +0.012 | L 1.05 M 0.98 S 1.41" (or "none" for the gains inside the band).
std::string whiteCells(const CTcorrectionGains& g) {
    if (!g.estimated) return "no estimate | none";
    char cells[160];
    if (g.correct)
        std::snprintf(cells, sizeof cells, "%.0f K, tint %+.3f | L %.2f M %.2f S %.2f (%.0f %%)", g.temperature, g.tint,
                      g.L, g.M, g.S, 100 * g.share);
    else
        std::snprintf(cells, sizeof cells, "%.0f K, tint %+.3f | none", g.temperature, g.tint);
    return cells;
}

double meanDeltaE(const RGBImage& a, const RGBImage& b) {
    double sum = 0;
    const size_t n = a.width * a.height;
    for (size_t i = 0; i < n; ++i) sum += deltaE2000(toLab(&a.rgb[i * 3]), toLab(&b.rgb[i * 3]));
    return sum / double(n);
}

std::vector<double> luma(const RGBImage& image) {
    std::vector<double> y(image.width * image.height);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = 0.299 * image.rgb[i * 3] + 0.587 * image.rgb[i * 3 + 1] + 0.114 * image.rgb[i * 3 + 2];
    return y;
}

// Mean SSIM of the luma over 8 x 8 windows (box weights, every position).
double ssim(const RGBImage& a, const RGBImage& b) {
    const size_t w = a.width, h = a.height, win = 8;
    if (w < win || h < win) return 1;
    const auto x = luma(a), y = luma(b);
    // Integral images of x, y, x^2, y^2, xy.
    std::vector<double> s[5];
    for (auto& v : s) v.assign((w + 1) * (h + 1), 0.0);
    for (size_t r = 0; r < h; ++r)
        for (size_t c = 0; c < w; ++c) {
            const double p = x[r * w + c], q = y[r * w + c];
            const double vals[5] = {p, q, p * p, q * q, p * q};
            for (int k = 0; k < 5; ++k)
                s[k][(r + 1) * (w + 1) + c + 1] = vals[k] + s[k][r * (w + 1) + c + 1] + s[k][(r + 1) * (w + 1) + c] -
                                                  s[k][r * (w + 1) + c];
        }
    auto box = [&](int k, size_t r, size_t c) {
        return s[k][(r + win) * (w + 1) + c + win] - s[k][r * (w + 1) + c + win] - s[k][(r + win) * (w + 1) + c] +
               s[k][r * (w + 1) + c];
    };
    const double C1 = 0.01 * 0.01, C2 = 0.03 * 0.03, n = double(win * win);
    double total = 0;
    size_t count = 0;
    for (size_t r = 0; r + win <= h; ++r)
        for (size_t c = 0; c + win <= w; ++c) {
            const double mx = box(0, r, c) / n, my = box(1, r, c) / n;
            const double vx = box(2, r, c) / n - mx * mx, vy = box(3, r, c) / n - my * my;
            const double cov = box(4, r, c) / n - mx * my;
            total += ((2 * mx * my + C1) * (2 * cov + C2)) / ((mx * mx + my * my + C1) * (vx + vy + C2));
            ++count;
        }
    return total / double(count);
}

// Linear-sRGB white of a daylight illuminant at temperature t (kelvin), green = 1.
std::array<double, 3> daylightWhite(double t) {
    const double x = t <= 7000 ? 0.244063 + 0.09911e3 / t + 2.9678e6 / (t * t) - 4.6070e9 / (t * t * t)
                               : 0.237040 + 0.24748e3 / t + 1.9018e6 / (t * t) - 2.0064e9 / (t * t * t);
    const double y = -3.0 * x * x + 2.87 * x - 0.275;
    const double X = x / y, Z = (1 - x - y) / y;
    const double r = 3.2404542 * X - 1.5371385 - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 + 0.0415560 * Z;
    const double b = 0.0556434 * X - 0.2040259 + 1.0572252 * Z;
    return {r / g, 1.0, b / g};
}

using Degradation = std::function<void(float*)>;  // one sRGB pixel in place

std::vector<std::pair<std::string, Degradation>> degradations() {
    auto exposure = [](double ev) {
        return [gain = std::pow(2.0, ev)](float* p) {
            for (int c = 0; c < 3; ++c) p[c] = float(encoded(linear(p[c]) * gain));
        };
    };
    const auto warm = daylightWhite(5000), cool = daylightWhite(10000), neutral = daylightWhite(6500);
    return {
        {"-1.5 EV", exposure(-1.5)},
        {"+1 EV", exposure(1.0)},
        {"warm cast 1500 K",
         [warm, neutral](float* p) {
             for (int c = 0; c < 3; ++c) p[c] = float(encoded(linear(p[c]) * warm[c] / neutral[c]));
         }},
        {"cool cast 10000 K",
         [cool, neutral](float* p) {
             for (int c = 0; c < 3; ++c) p[c] = float(encoded(linear(p[c]) * cool[c] / neutral[c]));
         }},
        {"contrast halved",
         [](float* p) {
             for (int c = 0; c < 3; ++c) p[c] = 0.5f + (p[c] - 0.5f) * 0.5f;
         }},
        {"shadows crushed",
         [](float* p) {
             for (int c = 0; c < 3; ++c)
                 if (p[c] < 0.3f) p[c] = float(0.3 * std::pow(p[c] / 0.3, 2.2));
         }},
    };
}

// Mean luma of the detected face boxes; negative when no face was found.
double faceLuma(const RGBImage& image, const std::vector<std::array<size_t, 4>>& boxes) {
    if (boxes.empty()) return -1;
    const auto y = luma(image);
    double sum = 0;
    size_t n = 0;
    for (const auto& [x0, y0, x1, y1] : boxes)
        for (size_t r = y0; r < y1; ++r)
            for (size_t c = x0; c < x1; ++c, ++n) sum += y[r * image.width + c];
    return n ? sum / double(n) : -1;
}

// Boxes of the faces, clipped to the image.
std::vector<std::array<size_t, 4>> faceBoxes(const gw::GWFaceArray& faces, const gw::GWImage& image) {
    std::vector<std::array<size_t, 4>> boxes;
    auto clampTo = [](double v, uint64_t hi) { return size_t(std::clamp(v, 0.0, double(hi))); };
    for (const auto& face : faces) {
        const gw::Rect r = face->getAABB();
        boxes.push_back({clampTo(r.x(), image.imageWidth()), clampTo(r.y(), image.imageHeight()),
                         clampTo(r.x() + r.width(), image.imageWidth()), clampTo(r.y() + r.height(), image.imageHeight())});
    }
    return boxes;
}

// Relative luminance (CIE Y) of the pixels: their mean and the share below kDarkLuminance.
constexpr double kDarkLuminance = 0.02;
struct Tone {
    double meanY = 0, darkShare = 0;
};
Tone tone(const RGBImage& image) {
    Tone t;
    const size_t n = image.width * image.height;
    size_t dark = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &image.rgb[i * 3];
        const double y = 0.2126729 * linear(p[0]) + 0.7151522 * linear(p[1]) + 0.0721750 * linear(p[2]);
        t.meanY += y;
        dark += y < kDarkLuminance;
    }
    t.meanY /= double(n);
    t.darkShare = double(dark) / double(n);
    return t;
}

// The guards on the originals.
constexpr double kMaxOriginalDE = 4.0, kMaxLuminanceFallPercent = 1.0, kMaxDarkGrowthPoints = 0.5;
// The cast bounds: no original's image-mean a* moves further; b* moves beyond kStrongB are
// counted for a look (a warm or cool scene's blue-yellow pull is the white balance's own).
constexpr double kMaxCastA = 5.0, kStrongB = 10.0;

struct Sums {
    double degradedDE = 0, restDE = 0, enhancedDE = 0, degradedSSIM = 0, restSSIM = 0, enhancedSSIM = 0;
    size_t n = 0;
};

int score(const std::vector<std::string>& args) {
    std::string folder;
    size_t size = 640;
    bool markdown = false, bare = false, withRest = true, withDegraded = true;
    gw::GWParametersValues overrides;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) size = std::stoul(args[++i]);
        else if (args[i] == "--md") markdown = true;
        else if (args[i] == "--bare") bare = true;
        else if (args[i] == "--skip-rest") withRest = false;
        else if (args[i] == "--originals") withDegraded = false;
        else if (args[i] == "--params" && i + 1 < args.size()) {
            if (!readValues(args[++i], overrides)) return 2;
        }
        else folder = args[i];
    }
    if (folder.empty() || size == 0) return 2;
    const auto kinds = degradations();
    std::map<std::string, Sums> byKind;
    double originalDE = 0, luminanceChange = 0, darkGrowth = 0;
    double largestA = 0;
    std::string largestAName;
    size_t photos = 0, strongB = 0;
    std::string faceRows, originalRows;
    for (const auto& path : photoFiles(folder)) {
        Photo photo;
        if (!loadPhoto(path, size, photo)) continue;
        const auto& original = photo.image;
        if (bare) photo.values.clear();
        for (const auto& [id, v] : overrides) photo.values[id] = v;
        const auto& values = photo.values;
        const auto& preset = photo.preset;
        const RGBImage reference = toSRGB(*original);
        const gw::GWFaceArray originalFaces = facesForRender(*original);
        auto rendered = renderImage(original, values, &originalFaces);
        if (!rendered) continue;
        const RGBImage enhancedOriginal = toSRGB(*rendered);
        const double de0 = meanDeltaE(reference, enhancedOriginal);
        const Tone before = tone(reference), after = tone(enhancedOriginal);
        const double lumaPercent = before.meanY > 0 ? 100 * (after.meanY / before.meanY - 1) : 0;
        const double darkPoints = 100 * (after.darkShare - before.darkShare);
        const auto abBefore = meanAB(reference), abAfter = meanAB(enhancedOriginal);
        const double dA = abAfter[0] - abBefore[0], dB = abAfter[1] - abBefore[1];
        const CTcorrectionGains white = whiteEstimate(*original);
        originalDE += de0;
        luminanceChange += lumaPercent;
        darkGrowth += darkPoints;
        ++photos;
        const std::string name = std::filesystem::path(path).filename().string();
        char row[512];
        std::snprintf(row, sizeof row, "| %s | %s | %.2f | %+.1f %% | %.2f | %+.2f | %+.1f | %+.1f | %s |\n",
                      name.c_str(), preset.c_str(), de0, lumaPercent, 100 * before.darkShare, darkPoints, dA, dB,
                      whiteCells(white).c_str());
        if (std::fabs(dA) > std::fabs(largestA) || largestAName.empty()) {
            largestA = dA;
            largestAName = name;
        }
        strongB += std::fabs(dB) > kStrongB;
        originalRows += row;
        const auto faces = faceBoxes(originalFaces, *original);
        if (!faces.empty()) {
            std::snprintf(row, sizeof row, "| %s | %zu | %.4f | %.4f |\n", name.c_str(), faces.size(),
                          faceLuma(reference, faces), faceLuma(enhancedOriginal, faces));
            faceRows += row;
        }
        if (!markdown)
            std::printf("{\"file\": \"%s\", \"preset\": \"%s\", \"originalDE\": %.3f, \"luminancePercent\": %.2f, "
                        "\"darkPoints\": %.3f, \"deltaA\": %.2f, \"deltaB\": %.2f, \"whiteEstimated\": %s, "
                        "\"whiteX\": %.4f, \"whiteY\": %.4f, \"whiteK\": %.0f, \"whiteTint\": %.4f, "
                        "\"corrected\": %s, \"gainL\": %.4f, \"gainM\": %.4f, \"gainS\": %.4f, \"share\": %.3f",
                        jsonEscape(name).c_str(), jsonEscape(preset).c_str(), de0, lumaPercent, darkPoints, dA, dB,
                        white.estimated ? "true" : "false", white.x, white.y, white.temperature, white.tint,
                        white.correct ? "true" : "false", white.L, white.M, white.S, white.share);
        for (const auto& [kind, degrade] : kinds) {
            if (!withDegraded) break;
            RGBImage degraded = reference;
            for (size_t i = 0; i < degraded.width * degraded.height; ++i) degrade(&degraded.rgb[i * 3]);
            const auto degradedImage = fromSRGB(degraded);
            const gw::GWFaceArray degradedFaces = facesForRender(*degradedImage);
            auto enhanced = renderImage(degradedImage, values, &degradedFaces);
            auto rest = withRest ? renderImage(degradedImage, {}, &degradedFaces) : nullptr;
            if (!enhanced || (withRest && !rest)) continue;
            const RGBImage e = toSRGB(*enhanced);
            // The degraded copy as the working-space round trip sees it.
            const RGBImage d = toSRGB(*degradedImage);
            auto& s = byKind[kind];
            const double dd = meanDeltaE(reference, d), ed = meanDeltaE(reference, e);
            s.degradedDE += dd;
            s.enhancedDE += ed;
            s.degradedSSIM += ssim(reference, d);
            s.enhancedSSIM += ssim(reference, e);
            double rd = 0;
            if (rest) {
                const RGBImage r = toSRGB(*rest);
                rd = meanDeltaE(reference, r);
                s.restDE += rd;
                s.restSSIM += ssim(reference, r);
            }
            ++s.n;
            if (!markdown) std::printf(", \"%s\": [%.3f, %.3f, %.3f]", kind.c_str(), dd, rd, ed);
        }
        if (!markdown) std::printf("}\n");
        std::fflush(stdout);
    }
    if (photos == 0) return 1;
    double allDegraded = 0, allRest = 0, allEnhanced = 0;
    bool noneWorse = true;
    std::string worse;
    for (const auto& [kind, s] : byKind) {
        allDegraded += s.degradedDE / double(s.n);
        allRest += s.restDE / double(s.n);
        allEnhanced += s.enhancedDE / double(s.n);
        // Sums over the same photos, so comparing them compares the means.
        if (withRest && s.enhancedDE > s.restDE) {
            noneWorse = false;
            worse += (worse.empty() ? "" : ", ") + kind;
        }
    }
    const double kindCount = byKind.empty() ? 1.0 : double(byKind.size());
    allDegraded /= kindCount;
    allRest /= kindCount;
    allEnhanced /= kindCount;
    const double reduction = 100 * (1 - allEnhanced / allDegraded);
    const double restReduction = 100 * (1 - allRest / allDegraded);
    const double originals = originalDE / double(photos);
    const double luminance = luminanceChange / double(photos), dark = darkGrowth / double(photos);
    const bool guardDE = originals <= kMaxOriginalDE, guardLuminance = luminance >= -kMaxLuminanceFallPercent,
               guardDark = dark <= kMaxDarkGrowthPoints;
    const bool guardCast = std::fabs(largestA) <= kMaxCastA;
    const bool guards = guardDE && guardLuminance && guardDark && guardCast && noneWorse && withRest && withDegraded;
    auto yesNo = [](bool b) { return b ? "yes" : "no"; };
    if (markdown && withDegraded) {
        std::printf("| degradation | ΔE2000 degraded | ΔE2000 at rest | ΔE2000 enhanced | change | SSIM degraded | "
                    "SSIM at rest | SSIM enhanced |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const auto& [kind, degrade] : kinds) {
            const auto& s = byKind[kind];
            const double n = double(s.n);
            std::printf("| %s | %.2f | %.2f | %.2f | %+.0f %% | %.3f | %.3f | %.3f |\n", kind.c_str(), s.degradedDE / n,
                        s.restDE / n, s.enhancedDE / n, 100 * (s.enhancedDE / s.degradedDE - 1), s.degradedSSIM / n,
                        s.restSSIM / n, s.enhancedSSIM / n);
        }
        std::printf("\nPhotos: %zu. Mean ΔE2000 over all degradations: %.2f degraded, %.2f at rest (%.0f %% closer), "
                    "%.2f enhanced (%.0f %% closer).\n\n",
                    photos, allDegraded, allRest, restReduction, allEnhanced, reduction);
    }
    if (markdown) {
        std::printf("| guard | value | bound | met |\n|---|---|---|---|\n");
        std::printf("| originals: mean ΔE2000 | %.2f | ≤ %.0f | %s |\n", originals, kMaxOriginalDE, yesNo(guardDE));
        std::printf("| originals: mean luminance change | %+.2f %% | ≥ -%.0f %% | %s |\n", luminance,
                    kMaxLuminanceFallPercent, yesNo(guardLuminance));
        std::printf("| originals: share below %.0f %% luminance, change | %+.2f points | ≤ +%.1f points | %s |\n",
                    100 * kDarkLuminance, dark, kMaxDarkGrowthPoints, yesNo(guardDark));
        std::printf("| originals: largest image-mean Δa* | %+.1f (%s) | ≤ %.0f in size | %s |\n", largestA,
                    largestAName.c_str(), kMaxCastA, yesNo(guardCast));
        std::printf("| originals: image-mean Δb* beyond %.0f in size | %zu photos | listed | |\n", kStrongB, strongB);
        std::printf("| every degradation no further than at rest | %s | | %s |\n",
                    worse.empty() ? "" : ("further: " + worse).c_str(),
                    withRest && withDegraded ? yesNo(noneWorse) : "not run");
        std::printf("\nAll guards met: %s.\n", yesNo(guards));
        std::printf("\n| original | preset | ΔE2000 | luminance | share below %.0f %% | its change (points) | Δa* | Δb* | "
                    "white | correction |\n|---|---|---|---|---|---|---|---|---|---|\n%s",
                    100 * kDarkLuminance, originalRows.c_str());
        if (!faceRows.empty())
            std::printf("\n| photo with faces | faces | face luma before | face luma after |\n|---|---|---|---|\n%s",
                        faceRows.c_str());
    } else {
        std::printf("{\"photos\": %zu, \"degradedDE\": %.3f, \"restDE\": %.3f, \"enhancedDE\": %.3f, "
                    "\"reductionPercent\": %.2f, \"restReductionPercent\": %.2f, \"originalsDE\": %.3f, "
                    "\"luminancePercent\": %.3f, \"darkPoints\": %.3f, \"largestDeltaA\": %.2f, \"strongDeltaB\": %zu, "
                    "\"noneWorse\": %s, \"guardsMet\": %s, \"kinds\": {",
                    photos, allDegraded, allRest, allEnhanced, reduction, restReduction, originals, luminance, dark,
                    largestA, strongB,
                    withRest ? (noneWorse ? "true" : "false") : "null", guards ? "true" : "false");
        bool first = true;
        for (const auto& [kind, s] : byKind) {
            const double n = double(s.n);
            std::printf("%s\"%s\": [%.3f, %.3f, %.3f]", first ? "" : ", ", kind.c_str(), s.degradedDE / n,
                        s.restDE / n, s.enhancedDE / n);
            first = false;
        }
        std::printf("}}\n");
    }
    return 0;
}

Registration r("score", "score DIR [--size N] [--md] [--params values.json] [--bare] [--skip-rest] [--originals]",
               score);

}  // namespace
}  // namespace gwprobe
