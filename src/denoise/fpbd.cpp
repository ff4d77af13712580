/*
 * Denoises planes by replacing the 17 x 17 patch around each pixel with the most similar patch at
 * the same place in a smaller copy of the plane, where averaging has already reduced the noise.
 * The entry points split the image into planes, let processImage rewrite each plane in place and
 * write the planes out. The chosen patches overlap, so they are summed with weights in an
 * accumulator and divided by the total weight. The colour-only form treats just the chroma, at
 * reduced size, and joins it to the unchanged luma.
 */
#include "denoise/fpbd.h"

#include <algorithm>
#include <cmath>

#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace {
constexpr int kRadius = 8, kSide = 17, kArea = kSide * kSide;
}

// Averages the source pixels that fall into each target cell. From width 10 to 4, columns 0-2,
// 3-4, 5-7 and 8-9 form the four cells. The 64-bit product keeps x * w from overflowing.
image_ptr image_t::downsample(int w, int h) const {
    auto out = std::make_shared<image_t>(w, h);
    std::vector<int> count(out->data.size(), 0);
    for (int y = 0; y < height; ++y) {
        const int ty = int(int64_t(y) * h / height);
        for (int x = 0; x < width; ++x) {
            const size_t t = size_t(ty) * size_t(w) + size_t(int64_t(x) * w / width);
            out->data[t] += at(x, y);
            ++count[t];
        }
    }
    for (size_t i = 0; i < out->data.size(); ++i)
        if (count[i]) out->data[i] /= float(count[i]);
    return out;
}

float image_t::getSampleBilinear(float u, float v) const {
    const float x = float(width) * u - 0.5f, y = float(height) * v - 0.5f;
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    if (x0 < 0) x0 = 0;
    if (x0 + 1 >= width) x0 = width - 2;
    if (y0 < 0) y0 = 0;
    if (y0 + 1 >= height) y0 = height - 2;
    const float fx = x - float(x0), fy = y - float(y0);
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The percentage is cut to a whole number, and the unrounded sizes are carried on so that
// truncation does not add up from level to level. 200 x 100 at 50 percent yields 200 x 100 and 100
// x 50; the next, 50 x 25, is under 32 and ends the list.
std::vector<std::pair<int, int>> fpbdPyramidSizes(int width, int height, float percentage) {
    std::vector<std::pair<int, int>> sizes{{width, height}};
    const float f = float(int(percentage)) / 100.0f;
    float fw = float(width), fh = float(height);
    for (int i = 0; i < 8; ++i) {
        fw *= f;
        fh *= f;
        const int w = int(fw), h = int(fh);
        // At 100 percent the size never changes, so only the original entry remains.
        if (std::pair{w, h} == sizes.back()) continue;
        if (h < 32 || w < 32) break;
        sizes.push_back({w, h});
    }
    return sizes;
}

// Maps a patch distance of 0 to 1, in 65536 steps, to a weight by linear interpolation between
// values one hundredth apart. A distance of 0.015 gives a = 1.5, halfway between 0.99 and 0.96, so
// about 0.975. From 0.09 on the weight stays 0.0001, never 0.
const std::vector<float>& similarityTable() {
    static const std::vector<float> table = [] {
        static constexpr double P[10] = {1.0, 0.99, 0.96, 0.83, 0.38, 0.11, 0.02, 0.005, 0.0006, 0.0001};
        std::vector<float> t(65536);
        for (size_t i = 0; i < t.size(); ++i) {
            const double a = double(i) * (1.0 / 65536.0) * 100.0;
            const int k = int(a);
            const double c = k > 9 ? 0.0001 : P[k], e = k + 1 > 9 ? 0.0001 : P[k + 1];
            t[i] = float((e - c) * (a - k) + c);
        }
        return t;
    }();
    return table;
}

// A Gaussian falling from 1 at the centre to about 0.0007 in the corners, where both a[i] and a[j]
// are about 1.9 in size. It softens the seams between overlapping patches.
const float* weightWindow() {
    static const std::vector<float> window = [] {
        std::vector<float> w(kArea);
        float a[kSide];
        for (int k = -kRadius; k <= kRadius; ++k)
            a[k + kRadius] = float(double(float(k) * 0.125f) * 2.718281828459045 * double(0.7f));
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) w[size_t(i * kSide + j)] = std::exp(-(a[i] * a[i] + a[j] * a[j]));
        return w;
    }();
    return window.data();
}

// Rewrites the plane in place; sigma is the largest root mean square difference at which a patch
// from a smaller level may replace the pixel's own, and divisor only scales the progress reports.
void processImage(const image_ptr& plane, float percentage, float sigma, float divisor) {
    const int W = plane->width, H = plane->height;
    if (W <= 0 || H <= 0) return;
    // Level 0 is the plane itself, not a copy. The smaller levels are averaged from it here,
    // before the first row is overwritten.
    std::vector<image_ptr> pyramid{plane};
    for (const auto& [w, h] : fpbdPyramidSizes(W, H, percentage))
        if (w != W || h != H) pyramid.push_back(plane->downsample(w, h));
    const float s2 = sigma * sigma;
    const std::vector<float>& similarity = similarityTable();
    const float* window = weightWindow();
    // The accumulator holds one strip of rows and kRadius rows above and below it: image row r
    // at accumulator row r - top.
    constexpr int kStrip = kSide * 16;
    const size_t rowFloats = size_t(W) * 2;
    std::vector<float> acc(size_t(kStrip + 2 * kRadius) * rowFloats, 0.0f);
    int top = -kRadius;
    const auto splatRow = [&](int y) {
        // These buffers belong to one row, so rows running in parallel share only the accumulator
        // and the levels they read.
        std::vector<float> patches(pyramid.size() * kArea);
        std::vector<float> weights(pyramid.size());
        for (int x = 0; x < W; ++x) {
            float best = 10000.0f;
            size_t chosen = 0;
            for (size_t L = 0; L < pyramid.size(); ++L) {
                const image_t& level = *pyramid[L];
                // Finds the matching pixel in the level: in a level 100 wide, x = 51 of 200
                // becomes 25.
                const int cx = int(int64_t(level.width) * x / W), cy = int(int64_t(level.height) * y / H);
                float* patch = &patches[L * kArea];
                for (int dy = -kRadius; dy <= kRadius; ++dy) {
                    const int py = std::clamp(cy + dy, 0, level.height - 1);
                    for (int dx = -kRadius; dx <= kRadius; ++dx)
                        patch[(dy + kRadius) * kSide + dx + kRadius] = level.at(std::clamp(cx + dx, 0, level.width - 1), py);
                }
                // Level 0 must come first, since the other levels are compared with its patch.
                if (L == 0) {
                    weights[0] = 1.0f;
                    continue;
                }
                float d = 0.0f;
                for (int i = 0; i < kArea; ++i) {
                    const float e = patch[i] - patches[size_t(i)];
                    d += e * e;
                }
                // The factor is 1 / 289 to float precision, which turns the sum over kArea values
                // into a mean squared difference.
                d *= 0.0034602077f;
                // Values outside 0 ... 1 can give distances past the table's end.
                const float index = d * 65534.0f;
                // The range is tested before the conversion, which would be undefined for a value
                // that does not fit. NaN fails the test too and takes the last entry.
                weights[L] = similarity[index < 65535.0f ? size_t(index) : 65535];
                if (d < best) best = d, chosen = L;
            }
            // If no level is close enough, the pixel's own patch is used with weight 1. With sigma
            // 0.1 the limit is 0.01: a distance of 0.004 is accepted and weighs about 0.996, one
            // of 0.02 is refused.
            if (!(best <= s2)) chosen = 0;
            const float* patch = &patches[chosen * kArea];
            for (int dy = -kRadius; dy <= kRadius; ++dy) {
                const int py = y + dy;
                if (py < 0 || py >= H) continue;
                for (int dx = -kRadius; dx <= kRadius; ++dx) {
                    const int px = x + dx;
                    if (px < 0 || px >= W) continue;
                    const int i = (dy + kRadius) * kSide + dx + kRadius;
                    const float w = weights[chosen] * window[i];
                    float* a = &acc[size_t(py - top) * rowFloats + size_t(px) * 2];
                    a[0] += patch[i] * w;
                    a[1] += w;
                }
            }
        }
        // Called once for each finished row, possibly from several threads at once.
        on_progress_step(int64_t(float(W) / divisor));
    };
    // A row's splats reach kRadius rows up and down: rows kSide apart never share an
    // accumulator row, so a strip's rows run in kSide interleaved passes, in parallel within a
    // pass and in a fixed order per pixel. Once a strip is done, every row down to kRadius above
    // its end has all its splats, and no later reference reads it at level 0: those rows are
    // written into the plane, and the rows below them carried to the top of the accumulator.
    for (int s0 = 0; s0 < H; s0 += kStrip) {
        const int s1 = std::min(H, s0 + kStrip);
        for (int pass = 0; pass < kSide; ++pass) {
            // Rounds up the number of rows left for this pass: a last strip of 20 rows gives
            // passes 0 to 2 two rows each and the others one.
            const size_t rows = size_t(std::max(0, (s1 - s0 - pass + kSide - 1) / kSide));
            gw::parallelFor(rows, [&](size_t i) { splatRow(s0 + pass + int(i) * kSide); });
        }
        // The last strip has nothing after it and finishes the image. In a plane of 1000 rows the
        // first strip ends at 272 and writes rows 0 to 263; rows 264 to 279 are carried over.
        const int done = s1 == H ? H : s1 - kRadius;
        gw::parallelFor(size_t(done - std::max(0, top)), [&](size_t i) {
            const int y = std::max(0, top) + int(i);
            const float* a = &acc[size_t(y - top) * rowFloats];
            float* out = &plane->data[size_t(y) * size_t(W)];
            // The divisor is above 0, because each pixel is the centre of its own splat and
            // neither the window nor the similarity weight reaches 0.
            for (int x = 0; x < W; ++x) out[x] = a[size_t(x) * 2] / a[size_t(x) * 2 + 1];
        });
        if (done == H) break;
        const size_t carried = size_t(2 * kRadius) * rowFloats;
        std::copy(acc.begin() + std::ptrdiff_t(size_t(done - top) * rowFloats),
                  acc.begin() + std::ptrdiff_t(size_t(done - top) * rowFloats + carried), acc.begin());
        // The rows after the carried ones still hold sums of finished rows and must start the next
        // strip at 0.
        std::fill(acc.begin() + std::ptrdiff_t(carried), acc.end(), 0.0f);
        top = done;
    }
}

namespace {

void planesOfArgb(const float* src, int width, int height, image_ptr planes[3]) {
    for (int k = 0; k < 3; ++k) planes[k] = std::make_shared<image_t>(width, height);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t p = y * size_t(width); p < (y + 1) * size_t(width); ++p)
            for (int k = 0; k < 3; ++k) planes[k]->data[p] = src[p * 4 + 1 + size_t(k)];
    });
}

}  // namespace

extern "C" void fpbd_denoise(const float* src, const float*, float* dst, int width, int height, float scale, float,
                             float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    image_ptr planes[3];
    planesOfArgb(src, width, height, planes);
    // scale is a fraction and becomes a percentage. Here sigma is a fifth of amount, while the
    // gray form passes amount as it is, so equal amounts act more strongly there.
    gw::parallelFor(3, [&](size_t k) { processImage(planes[k], scale * 100.0f, amount * 0.2f, 1.0f); });
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t p = y * size_t(width); p < (y + 1) * size_t(width); ++p)
            for (int k = 0; k < 3; ++k) dst[p * 4 + 1 + size_t(k)] = planes[k]->data[p];
    });
}

extern "C" void fpbd_denoise_gray(const float* src, const float*, float* dst, int width, int height, float scale,
                                  float smooth, float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    GWLOG(gw::kGWLogLevelDebug, "fpbd gray:[%dx%d] amount:%g scale:%g smooth:%g", width, height, double(amount),
          double(scale), double(smooth));
    // The work is done on a copy, so src stays as it is unless dst is the same buffer.
    auto plane = std::make_shared<image_t>(width, height);
    std::copy(src, src + plane->data.size(), plane->data.begin());
    processImage(plane, scale * 100.0f, amount, 1.0f);
    std::copy(plane->data.begin(), plane->data.end(), dst);
}

extern "C" void fpbd_denoise_color_only(const float* src, const float*, float* dst, int width, int height,
                                        float scale, float smoothing, float, float, float, float amount, float factor) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    // The reduced size is clamped below to at most the image size, so no chroma cell is left
    // without a source pixel.
    const int w = int(float(width) * factor), h = int(float(height) * factor);
    image_t Y(width, height), Cb(width, height), Cr(width, height);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t p = y * size_t(width); p < (y + 1) * size_t(width); ++p) {
            const float R = src[p * 4 + 1], G = src[p * 4 + 2], B = src[p * 4 + 3];
            // The luma factors add up to 1 and those of each chroma to 0, so a gray pixel of 0.4
            // gives Y = 0.4 and, up to rounding, no chroma.
            Y.data[p] = 0.299f * R + 0.587f * G + 0.114f * B;
            Cb.data[p] = -0.169f * R - 0.331f * G + 0.5f * B;
            Cr.data[p] = 0.5f * R - 0.419f * G - 0.081f * B;
        }
    });
    // The chroma is sampled bilinearly back, which needs at least 2 x 2 samples.
    image_ptr small[2] = {Cb.downsample(std::clamp(w, std::min(2, width), width), std::clamp(h, std::min(2, height), height)),
                          Cr.downsample(std::clamp(w, std::min(2, width), width), std::clamp(h, std::min(2, height), height))};
    // Makes the progress of both small planes add up to about the full pixel count. For 400 x 200
    // at factor 0.5 the divisor is 0.5; each of the 2 * 100 rows reports 200 / 0.5 = 400, together
    // 80000.
    const float divisor = float(2 * small[0]->width * small[0]->height) / float(width * height);
    gw::parallelFor(2, [&](size_t k) {
        processImage(small[k], scale * 100.0f, amount * 0.2f, divisor);
        if (smoothing > 0.0f) {
            std::vector<float> out(small[k]->data.size());
            guided_filter_gray(small[k]->data.data(), out.data(), uint64_t(small[k]->width), uint64_t(small[k]->height),
                               smoothing * 0.25f * 20.0f, 0.07f);
            small[k]->data = std::move(out);
        }
    });
    // False only for an image one pixel wide or high, where getSampleBilinear has no second
    // sample; such an image keeps its full-size chroma.
    const bool sampled = small[0]->width >= 2 && small[0]->height >= 2;
    gw::parallelFor(size_t(height), [&](size_t row) {
        for (int i = 0; i < width; ++i) {
            const size_t p = row * size_t(width) + size_t(i);
            const float u = float(i) / float(width), v = float(row) / float(height);
            const float cb = sampled ? small[0]->getSampleBilinear(u, v) : Cb.data[p];
            const float cr = sampled ? small[1]->getSampleBilinear(u, v) : Cr.data[p];
            // Converts back to R, G and B with the luma taken at full size, so fine brightness
            // detail survives the chroma reduction. Everything needed from src is already in the
            // planes, so dst may be the same buffer; its alpha is not written.
            dst[p * 4 + 1] = (cb * 0.0f + Y.data[p]) + 1.402f * cr;
            dst[p * 4 + 2] = (cb * -0.344f + Y.data[p]) + cr * -0.714f;
            dst[p * 4 + 3] = (cb * 1.772f + Y.data[p]) + cr * 0.0f;
        }
    });
}
