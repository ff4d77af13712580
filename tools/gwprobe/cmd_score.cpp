// score DIR [--size N] [--md] [--params values.json] [--bare]: how far the automatic preset brings degraded copies of good
// photos back. Each photo (reduced to at most N pixels, 640 by default) is degraded in sRGB
// (-1.5 EV, +1 EV, a warm cast of about 1500 K, contrast halved, shadows crushed); each
// degraded copy and the original are rendered with the photo's preset. Reported: the mean
// CIE ΔE2000 and the luminance SSIM of degraded->original and enhanced->original, the
// original's own change, and the mean luminance of detected face regions before and after.
// For tuning, --params overrides the preset's values (--bare: starts from none).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "image/faces/GWFace.h"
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
    const auto warm = daylightWhite(5000), neutral = daylightWhite(6500);
    return {
        {"-1.5 EV", exposure(-1.5)},
        {"+1 EV", exposure(1.0)},
        {"warm cast 1500 K",
         [warm, neutral](float* p) {
             for (int c = 0; c < 3; ++c) p[c] = float(encoded(linear(p[c]) * warm[c] / neutral[c]));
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

struct Sums {
    double degradedDE = 0, enhancedDE = 0, degradedSSIM = 0, enhancedSSIM = 0;
    size_t n = 0;
};

int score(const std::vector<std::string>& args) {
    std::string folder;
    size_t size = 640;
    bool markdown = false, bare = false;
    gw::GWParametersValues overrides;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) size = std::stoul(args[++i]);
        else if (args[i] == "--md") markdown = true;
        else if (args[i] == "--bare") bare = true;
        else if (args[i] == "--params" && i + 1 < args.size()) {
            if (!readValues(args[++i], overrides)) return 2;
        }
        else folder = args[i];
    }
    if (folder.empty() || size == 0) return 2;
    const auto kinds = degradations();
    std::map<std::string, Sums> byKind;
    double originalDE = 0;
    size_t photos = 0;
    std::string faceRows;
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
        originalDE += de0;
        ++photos;
        const std::string name = std::filesystem::path(path).filename().string();
        const auto faces = faceBoxes(originalFaces, *original);
        if (!faces.empty()) {
            char row[256];
            std::snprintf(row, sizeof row, "| %s | %zu | %.4f | %.4f |\n", name.c_str(), faces.size(),
                          faceLuma(reference, faces), faceLuma(enhancedOriginal, faces));
            faceRows += row;
        }
        if (!markdown) std::printf("{\"file\": \"%s\", \"preset\": \"%s\", \"originalDE\": %.3f", jsonEscape(name).c_str(),
                                   jsonEscape(preset).c_str(), de0);
        for (const auto& [kind, degrade] : kinds) {
            RGBImage degraded = reference;
            for (size_t i = 0; i < degraded.width * degraded.height; ++i) degrade(&degraded.rgb[i * 3]);
            auto enhanced = renderImage(fromSRGB(degraded), values);
            if (!enhanced) continue;
            const RGBImage e = toSRGB(*enhanced);
            // The degraded copy as the working-space round trip sees it.
            const RGBImage d = toSRGB(*fromSRGB(degraded));
            auto& s = byKind[kind];
            const double dd = meanDeltaE(reference, d), ed = meanDeltaE(reference, e);
            s.degradedDE += dd;
            s.enhancedDE += ed;
            s.degradedSSIM += ssim(reference, d);
            s.enhancedSSIM += ssim(reference, e);
            ++s.n;
            if (!markdown) std::printf(", \"%s\": [%.3f, %.3f]", kind.c_str(), dd, ed);
        }
        if (!markdown) std::printf("}\n");
    }
    if (photos == 0) return 1;
    double allDegraded = 0, allEnhanced = 0;
    bool noneWorse = true;
    for (const auto& [kind, s] : byKind) {
        allDegraded += s.degradedDE / double(s.n);
        allEnhanced += s.enhancedDE / double(s.n);
        noneWorse = noneWorse && s.enhancedDE <= s.degradedDE;
    }
    allDegraded /= double(byKind.size());
    allEnhanced /= double(byKind.size());
    const double reduction = 100 * (1 - allEnhanced / allDegraded);
    const double originals = originalDE / double(photos);
    const bool met = reduction >= 40 && noneWorse && originals < 4;
    if (markdown) {
        std::printf("| degradation | ΔE2000 degraded | ΔE2000 enhanced | change | SSIM degraded | SSIM enhanced |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const auto& [kind, degrade] : kinds) {
            const auto& s = byKind[kind];
            const double n = double(s.n);
            std::printf("| %s | %.2f | %.2f | %+.0f %% | %.3f | %.3f |\n", kind.c_str(), s.degradedDE / n,
                        s.enhancedDE / n, 100 * (s.enhancedDE / s.degradedDE - 1), s.degradedSSIM / n,
                        s.enhancedSSIM / n);
        }
        std::printf("\nPhotos: %zu. Mean ΔE2000 over all degradations: %.2f degraded, %.2f enhanced "
                    "(%.0f %% closer). Originals change by a mean ΔE2000 of %.2f. Target met: %s.\n",
                    photos, allDegraded, allEnhanced, reduction, originals, met ? "yes" : "no");
        if (!faceRows.empty())
            std::printf("\n| photo with faces | faces | face luma before | face luma after |\n|---|---|---|---|\n%s",
                        faceRows.c_str());
    } else {
        std::printf("{\"photos\": %zu, \"degradedDE\": %.3f, \"enhancedDE\": %.3f, \"reductionPercent\": %.1f, "
                    "\"noneWorse\": %s, \"originalsDE\": %.3f, \"targetMet\": %s}\n",
                    photos, allDegraded, allEnhanced, reduction, noneWorse ? "true" : "false", originals,
                    met ? "true" : "false");
    }
    return 0;
}

Registration r("score", "score DIR [--size N] [--md] [--params values.json] [--bare]", score);

}  // namespace
}  // namespace gwprobe
