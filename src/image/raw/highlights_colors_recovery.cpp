// Highlight recovery. The island, pass and patch stages run sequentially in fixed orders
// (their results depend on them); every per-pixel stage runs rows in parallel, and the
// full-resolution accumulation runs by row bands, each band walking the patches in order,
// so the output does not depend on the thread count.
#include "image/raw/highlights_colors_recovery.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "kernels/ctmf.h"
#include "kernels/pixel.h"
#include "kernels/resample.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace {

constexpr uint8_t kGreenClipped = 2;

struct Point {
    int32_t x, y;
};

struct island_t {
    std::vector<Point> pixels;
    int32_t minX, minY, maxX, maxY;
    int label;
};

struct patch_t {
    int32_t x, y, r;
    float offset;
};

// Weighting kernels exp(-e^2 (i^2 + j^2) / r^2) by radius. The value depends only on
// d = i^2 + j^2, so a table holds d = 0 .. r^2 (the disk never reaches further).
class Falloff {
public:
    const float* prepare(int r) {
        auto it = tables_.find(r);
        if (it != tables_.end()) return it->second.data();
        const int64_t r2 = int64_t(r) * r;
        std::vector<float> table(size_t(r2) + 1);
        for (int64_t d = 0; d <= r2; ++d) {
            float q = float(d) / float(r2);
            table[size_t(d)] = std::exp(float(double(q) * -7.3890560989306495));
        }
        return tables_.emplace(r, std::move(table)).first->second.data();
    }
    const float* table(int r) const { return tables_.at(r).data(); }

private:
    std::map<int, std::vector<float>> tables_;
};

// A plane of the reduced state: n values inside the state's block.
template <class T>
struct Plane {
    T* values = nullptr;
    size_t count = 0;
    T& operator[](size_t i) const { return values[i]; }
    T* data() const { return values; }
    size_t size() const { return count; }
};

// The working state of the reduced image. Its planes (33 bytes a pixel) are carved from one
// block of fresh pages, zero from the system and faulted in 2 MB at a time: as separate
// zero-filled vectors they cost thousands of 4 KB faults on one thread.
struct Reduced {
    int dw = 0, dh = 0;
    Plane<float> rb, ge, weight, accW, accV;
    Plane<uint8_t> clipped;
    Plane<int> island, pass, ring;
    gw::ZeroedPages block;

    Reduced(int w, int h) : dw(w), dh(h) {
        const size_t n = size_t(w) * size_t(h), aligned = (n + 63) / 64 * 64;
        block = gw::ZeroedPages(aligned * (5 * sizeof(float) + 3 * sizeof(int) + 1));
        if (!block.data()) throw std::bad_alloc();
        auto* at = static_cast<uint8_t*>(block.data());
        auto carve = [&](auto& plane) {
            using T = std::remove_reference_t<decltype(plane[0])>;
            plane.values = reinterpret_cast<T*>(at);
            plane.count = n;
            at += aligned * sizeof(T);
        };
        carve(rb), carve(ge), carve(weight), carve(accW), carve(accV);
        carve(island), carve(pass), carve(ring);
        carve(clipped);
    }

    size_t at(int x, int y) const { return size_t(y) * size_t(dw) + size_t(x); }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < dw && y < dh; }
};

void buildIslands(Reduced& s, std::vector<island_t>& islands) {
    // Pixels already taken by an island; an island without unclipped neighbours keeps
    // label 0 and must not be started again from each of its pixels.
    std::vector<uint8_t> taken(s.clipped.size(), 0);
    static constexpr int kDx4[4] = {-1, 0, 1, 0};
    static constexpr int kDy4[4] = {0, -1, 0, 1};
    int nextLabel = 0;
    std::vector<Point> frontier, next, boundary;
    for (int y = 0; y < s.dh; ++y) {
        for (int x = 0; x < s.dw; ++x) {
            const size_t p = s.at(x, y);
            if (!s.clipped[p] || s.island[p] != 0 || taken[p]) continue;
            island_t isl{{}, x, y, x, y, ++nextLabel};
            s.island[p] = isl.label;
            taken[p] = 1;
            boundary.clear();
            frontier.assign(1, Point{x, y});
            while (!frontier.empty()) {
                next.clear();
                for (size_t k = frontier.size(); k-- > 0;) {
                    const Point q = frontier[k];
                    isl.pixels.push_back(q);
                    isl.minX = std::min(isl.minX, q.x), isl.maxX = std::max(isl.maxX, q.x);
                    isl.minY = std::min(isl.minY, q.y), isl.maxY = std::max(isl.maxY, q.y);
                    bool isBoundary = false;
                    for (int n = 0; n < 4; ++n) {
                        const int nx = q.x + kDx4[n], ny = q.y + kDy4[n];
                        if (!s.inside(nx, ny)) continue;
                        const size_t np = s.at(nx, ny);
                        if (!s.clipped[np]) {
                            isBoundary = true;
                        } else if (s.island[np] == 0) {
                            s.island[np] = isl.label;
                            taken[np] = 1;
                            next.push_back({nx, ny});
                        }
                    }
                    if (isBoundary) boundary.push_back(q);
                }
                frontier.swap(next);
            }
            // Rings: distance in frontiers from the boundary.
            for (const Point& q : isl.pixels) s.island[s.at(q.x, q.y)] = 0;
            for (const Point& q : boundary) s.island[s.at(q.x, q.y)] = isl.label;
            frontier = boundary;
            for (int ringNumber = 1; !frontier.empty(); ++ringNumber) {
                next.clear();
                for (size_t k = frontier.size(); k-- > 0;) {
                    const Point q = frontier[k];
                    s.ring[s.at(q.x, q.y)] = ringNumber;
                    for (int n = 0; n < 4; ++n) {
                        const int nx = q.x + kDx4[n], ny = q.y + kDy4[n];
                        if (!s.inside(nx, ny)) continue;
                        const size_t np = s.at(nx, ny);
                        if (s.island[np] == 0 && s.clipped[np]) {
                            s.island[np] = isl.label;
                            next.push_back({nx, ny});
                        }
                    }
                }
                frontier.swap(next);
            }
            islands.push_back(std::move(isl));
        }
    }
}

// Window of a disk of radius r around (cx, cy), clipped to a w x h image.
struct Window {
    int x0, x1, y0, y1;
    Window(int cx, int cy, int r, int w, int h)
        : x0(std::max(0, cx - r)), x1(std::min(w, cx + r)), y0(std::max(0, cy - r)), y1(std::min(h, cy + r)) {}
};

void runPasses(Reduced& s, const std::vector<island_t>& islands, Falloff& falloff, std::vector<patch_t>& global) {
    int passCounter = 0;
    std::vector<Point> frontier, next, front;
    std::vector<patch_t> passPatches;
    for (const island_t& isl : islands) {
        for (const Point& start : isl.pixels) {
            if (!s.clipped[s.at(start.x, start.y)]) continue;
            const int pass = ++passCounter;
            s.pass[s.at(start.x, start.y)] = pass;
            frontier.assign(1, start);
            front.clear();
            int minX = start.x, maxX = start.x, minY = start.y, maxY = start.y;
            while (!frontier.empty()) {
                next.clear();
                for (size_t k = frontier.size(); k-- > 0;) {
                    const Point q = frontier[k];
                    bool isFront = false;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (dx == 0 && dy == 0) continue;
                            const int nx = q.x + dx, ny = q.y + dy;
                            if (!s.inside(nx, ny)) continue;
                            const size_t np = s.at(nx, ny);
                            if (!s.clipped[np]) {
                                isFront = true;
                            } else if (s.pass[np] != pass) {
                                s.pass[np] = pass;
                                next.push_back({nx, ny});
                            }
                        }
                    }
                    if (isFront) {
                        front.push_back(q);
                        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
                        minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
                    }
                }
                frontier.swap(next);
            }
            if (front.empty()) break;

            const int r0 = std::max(4, std::max(maxX - minX, maxY - minY) / 64);
            passPatches.clear();
            while (!front.empty()) {
                const Point c = front.front();
                const int k = s.ring[s.at(c.x, c.y)];
                const int r = std::max(1, std::min(k * k / 2 + r0, s.dw / 4));
                falloff.prepare(r);
                const int label = s.island[s.at(c.x, c.y)];
                const int64_t r2 = int64_t(r) * r;
                float s1 = 0, s2 = 0, wsum = 0;
                const Window win(c.x, c.y, r, s.dw, s.dh);
                for (int y = win.y0; y < win.y1; ++y) {
                    for (int x = win.x0; x < win.x1; ++x) {
                        const int64_t d = int64_t(x - c.x) * (x - c.x) + int64_t(y - c.y) * (y - c.y);
                        const size_t q = s.at(x, y);
                        if (d > r2 || s.clipped[q] || (s.island[q] != 0 && s.island[q] != label)) continue;
                        const float w = s.weight[q] * s.rb[q];
                        if (w > 0) {
                            s1 += s.rb[q] * s.rb[q] * w;
                            s2 += s.ge[q] * s.ge[q] * w;
                            wsum += w;
                        }
                    }
                }
                // A front point with nothing weighted around it teaches no offset.
                if (wsum > FLT_MIN)
                    passPatches.push_back({c.x, c.y, r, std::sqrt(s2 / wsum) - std::sqrt(s1 / wsum)});
                else
                    GWLOG(gw::kGWLogLevelDebug, "!");
                for (size_t i = 0; i < front.size();) {
                    const int64_t d = int64_t(front[i].x - c.x) * (front[i].x - c.x) +
                                      int64_t(front[i].y - c.y) * (front[i].y - c.y);
                    if (d < r2) {
                        front[i] = front.back();
                        front.pop_back();
                    } else {
                        ++i;
                    }
                }
            }

            for (const patch_t& patch : passPatches) {
                global.push_back(patch);
                const float* kernel = falloff.table(patch.r);
                const int label = s.island[s.at(patch.x, patch.y)];
                const int64_t r2 = int64_t(patch.r) * patch.r;
                const Window win(patch.x, patch.y, patch.r, s.dw, s.dh);
                for (int y = win.y0; y < win.y1; ++y) {
                    for (int x = win.x0; x < win.x1; ++x) {
                        const int64_t d = int64_t(x - patch.x) * (x - patch.x) + int64_t(y - patch.y) * (y - patch.y);
                        const size_t q = s.at(x, y);
                        if (d > r2 || !s.clipped[q] || (s.island[q] != 0 && s.island[q] != label)) continue;
                        const float f = kernel[d];
                        s.accW[q] += f;
                        s.accV[q] += (s.rb[q] + patch.offset) * f;
                    }
                }
            }
            for (const Point& p : isl.pixels) {
                const size_t q = s.at(p.x, p.y);
                if (s.accW[q] > 0) {
                    s.weight[q] = s.accW[q];
                    s.ge[q] = s.accV[q] / s.accW[q];
                    s.clipped[q] = 0;
                }
            }
        }
    }
}

// Green moved towards the patches' estimate e = accV / accW where it rises above 0.87.
inline void blendGreen(float& g, float accW, float accV) {
    if (!(accW > 0)) return;
    const float e = accV / accW;
    const float t = e - 0.87f;
    if (t > 0) {
        const float a = std::min(1.0f, t * 7.692308f);
        g = g + (e - g) * a;
    }
}

// The full-resolution estimate by bands of rows in parallel: every pixel's sums are added in
// patch order. rbRows gives the RB rows; finish(yBegin, yEnd, accW, accV) takes each band's
// sums (rows of width floats from yBegin), both null where no patch reaches the band.
template <class Finish>
void accumulateByBands(const std::vector<patch_t>& patches, const grfx::SourceRows& rbRows, int width, int height,
                       Finish&& finish) {
    Falloff falloff;
    for (const patch_t& p : patches) falloff.prepare(p.r);
    constexpr size_t kBand = 16;
    const size_t bands = (size_t(height) + kBand - 1) / kBand;
    gw::parallelFor(bands, [&](size_t band) {
        const int yBegin = int(band * kBand), yEnd = int(std::min(size_t(height), (band + 1) * kBand));
        const size_t w = size_t(width);
        // A band that no patch reaches has no sums.
        const bool reached = std::any_of(patches.begin(), patches.end(), [&](const patch_t& p) {
            const Window win(p.x, p.y, p.r, width, height);
            return std::max(win.y0, yBegin) < std::min(win.y1, yEnd);
        });
        if (!reached) {
            finish(yBegin, yEnd, nullptr, nullptr);
            return;
        }
        std::vector<float> accW(w * size_t(yEnd - yBegin), 0.0f), accV(accW.size(), 0.0f), scratch(accW.size());
        std::vector<const float*> rbBand(size_t(yEnd - yBegin), nullptr);
        for (const patch_t& p : patches) {
            const Window win(p.x, p.y, p.r, width, height);
            const int y0 = std::max(win.y0, yBegin), y1 = std::min(win.y1, yEnd);
            if (y0 >= y1) continue;
            const float* kernel = falloff.table(p.r);
            const float rf = float(p.r);
            const int64_t r2 = int64_t(p.r) * p.r;
            for (int y = y0; y < y1; ++y) {
                const int64_t dy2 = int64_t(y - p.y) * (y - p.y);
                const size_t row = size_t(y - yBegin) * w;
                const float*& rbRow = rbBand[size_t(y - yBegin)];
                if (!rbRow) rbRow = rbRows(size_t(y), scratch.data() + row);
                for (int x = win.x0; x < win.x1; ++x) {
                    const int64_t d = int64_t(x - p.x) * (x - p.x) + dy2;
                    if (d > r2) continue;
                    const float f = kernel[d] * rf * rf;
                    accW[row + size_t(x)] += f;
                    accV[row + size_t(x)] += (rbRow[x] + p.offset) * f;
                }
            }
        }
        finish(yBegin, yEnd, accW.data(), accV.data());
    });
}

// The size of the reduced copy the patches are found on.
void reducedSize(int width, int height, int& dw, int& dh) {
    dw = std::max(512, width / 4);
    dh = int(int64_t(dw) * height / width);
    if (dw > width) dw = width, dh = height;  // narrow images work at their own size
    dh = std::max(1, std::min(dh, height));
}

// The patches of the island passes (in full-size coordinates) from the RB and G rows;
// clippedSamples(dw, dh, out) gives the green-clipped map at the reduced copy's samples
// (row y * height / dh, column x * width / dw). Without both clipped and unclipped samples
// there are no patches (no islands, or one without a front).
template <class ClippedSamples>
std::vector<patch_t> findPatches(const grfx::SourceRows& rbRows, const grfx::SourceRows& gRows,
                                 ClippedSamples&& clippedSamples, int width, int height) {
    int dw = 0, dh = 0;
    reducedSize(width, height, dw, dh);
    Reduced s(dw, dh);
    const size_t n = size_t(s.dw) * size_t(s.dh);
    clippedSamples(s.dw, s.dh, s.clipped.data());
    const bool anyClipped = std::find(s.clipped.data(), s.clipped.data() + n, 1) != s.clipped.data() + n;
    const bool anyUnclipped = std::find(s.clipped.data(), s.clipped.data() + n, 0) != s.clipped.data() + n;
    if (!anyClipped || !anyUnclipped) return {};
    grfx::downsampleRows<grfx::pixel_gray_t>(rbRows, s.rb.data(), width, height, s.dw, s.dh);
    grfx::downsampleRows<grfx::pixel_gray_t>(gRows, s.ge.data(), width, height, s.dw, s.dh);
    gw::parallelForRange(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) s.weight[i] = s.clipped[i] ? 0.0f : 1.0f;
    }, 1 << 14);

    std::vector<island_t> islands;
    buildIslands(s, islands);
    std::stable_sort(islands.begin(), islands.end(),
                     [](const island_t& a, const island_t& b) { return a.pixels.size() > b.pixels.size(); });
    Falloff falloff;
    std::vector<patch_t> patches;
    runPasses(s, islands, falloff, patches);
    for (patch_t& p : patches) {
        p.x = int32_t(int64_t(p.x) * width / s.dw);
        p.y = int32_t(int64_t(p.y) * height / s.dh);
        p.r = int32_t(int64_t(p.r) * width / s.dw);
    }
    return patches;
}

// The rows of a plane of width floats.
grfx::SourceRows planeRows(const float* plane, int width) {
    return [plane, width](size_t y, float*) { return plane + y * size_t(width); };
}

// Steps on the RB and G planes and the green-clipped map X; writes G.
void _process_channel(const float* rb, float* g, const uint8_t* x, int width, int height) {
    auto samples = [&](int dw, int dh, uint8_t* out) {
        gw::parallelFor(size_t(dh), [&](size_t y) {
            const size_t sy = y * size_t(height) / size_t(dh);
            for (size_t xx = 0; xx < size_t(dw); ++xx)
                out[y * size_t(dw) + xx] = x[sy * size_t(width) + xx * size_t(width) / size_t(dw)];
        });
    };
    const std::vector<patch_t> patches = findPatches(planeRows(rb, width), planeRows(g, width), samples, width, height);
    accumulateByBands(patches, planeRows(rb, width), width, height,
                      [&](int yBegin, int yEnd, const float* accW, const float* accV) {
                          if (!accW) return;
                          const size_t first = size_t(yBegin) * size_t(width), count = size_t(yEnd - yBegin) * size_t(width);
                          for (size_t i = 0; i < count; ++i) blendGreen(g[first + i], accW[i], accV[i]);
                      });
}

// Whole-image scratch, uninitialised, from the large-buffer pool (huge pages, reused blocks).
template <class T>
struct Scratch {
    std::unique_ptr<T, gw::FreeDeleter> owned;
    T& operator[](size_t i) const { return owned.get()[i]; }
    T* get() const { return owned.get(); }
    void reset() { owned.reset(); }
};
template <class T>
Scratch<T> uninitialised(size_t n) {
    Scratch<T> s{gw::allocateBufferOf<T>(n * sizeof(T))};
    if (!s.get()) throw std::bad_alloc();
    return s;
}

void restore_green(float* buffer, const uint8_t* x, int width, int height) {
    const size_t n = size_t(width) * size_t(height);
    auto rb = uninitialised<float>(n), g = uninitialised<float>(n);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * size_t(width); i < (y + 1) * size_t(width); ++i) {
            rb[i] = (buffer[i * 4 + 1] + buffer[i * 4 + 3]) * 0.5f;
            g[i] = buffer[i * 4 + 2];
        }
    });
    _process_channel(rb.get(), g.get(), x, width, height);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * size_t(width); i < (y + 1) * size_t(width); ++i) buffer[i * 4 + 2] = g[i];
    });
}

}  // namespace

void highlights_colors_recovery(float* buffer, const uint8_t* mask, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint8_t> x(n);
    bool anyUnclipped = false;
    for (size_t i = 0; i < n; ++i) {
        x[i] = (mask[i] & kGreenClipped) ? 1 : 0;
        anyUnclipped |= !x[i];
    }
    if (!anyUnclipped) return;
    restore_green(buffer, x.data(), width, height);
}

namespace gw::raw {

void greenClippedSamples(const uint16_t (*image)[4], int width, int height, int threshold, int sampleWidth,
                         int sampleHeight, uint8_t* samples) {
    // Three 3 x 3 dilations with clamped coordinates are one 7 x 7 dilation clipped to the
    // image: per sample row, the columns' marks over its seven rows, then seven columns.
    constexpr size_t kReach = 3;
    const size_t w = size_t(width), h = size_t(height), sw = size_t(sampleWidth), sh = size_t(sampleHeight);
    if (threshold <= 0) {
        std::memset(samples, 0, sw * sh);
        return;
    }
    gw::parallelFor(sh, [&](size_t y) {
        thread_local std::vector<uint8_t> columns;
        columns.assign(w + 2 * kReach, 0);
        const size_t sy = y * h / sh, y0 = sy >= kReach ? sy - kReach : 0, y1 = std::min(h - 1, sy + kReach);
        for (size_t r = y0; r <= y1; ++r) {
            const uint16_t(*row)[4] = image + r * w;
            for (size_t x = 0; x < w; ++x) columns[x + kReach] |= int(row[x][1]) >= threshold ? 1 : 0;
        }
        uint8_t* out = samples + y * sw;
        for (size_t xx = 0; xx < sw; ++xx) {
            const size_t sx = xx * w / sw;
            uint8_t v = 0;
            for (size_t k = 0; k <= 2 * kReach; ++k) v |= columns[sx + k];
            out[xx] = v;
        }
    });
}

void recoverHighlights(uint16_t (*image)[4], int width, int height, int colors, const float preMul[4]) {
    if (colors != 3 && colors != 4) return;
    if (width < 7 || height < 7) return;  // the median stage needs 7 x 7
    int clip = INT32_MAX;
    for (int c = 0; c < 3; ++c) clip = std::min(clip, int(preMul[c] * 65535.0f));
    if (clip <= 0) return;

    // Green's threshold: 0.95 of the largest green of a median-filtered reduced copy (only
    // green's marks are ever read, so red and blue get none).
    const size_t w = size_t(width), h = size_t(height);
    const size_t sw = std::min<size_t>(w, 512), sh = std::min<size_t>(h, 512);
    std::vector<uint8_t> plane(sw * sh), filtered(sw * sh);
    gw::parallelFor(sh, [&](size_t y) {
        const size_t row = h * y / sh;
        for (size_t x = 0; x < sw; ++x) plane[y * sw + x] = uint8_t(image[row * w + w * x / sw][1] >> 8);
    });
    ctmf(plane.data(), filtered.data(), int(sw), int(sh), int(sw), int(sw), 3, 1, 524288);
    const int threshold = int(float(*std::max_element(filtered.begin(), filtered.end()) * 256) * 0.95f);

    // The normalised image (values / clip level) is made row by row where the steps read it,
    // red and blue only as their mean; every 16-bit value's normalised value and its round
    // trip back are tables.
    uint16_t* samples = &image[0][0];
    const double clipD = double(clip);
    const float clipF = float(clip);
    auto back = [clipF](float v) { return uint16_t(std::clamp(v * clipF, 0.0f, 65535.0f)); };
    std::vector<float> normalised(65536);
    std::vector<uint16_t> roundTrip(65536);
    for (size_t v = 0; v < 65536; ++v) {
        normalised[v] = static_cast<float>(static_cast<double>(v) / clipD);
        roundTrip[v] = back(normalised[v]);
    }
    const grfx::SourceRows rbRows = [&](size_t y, float* row) -> const float* {
        for (size_t i = y * w, k = 0; k < w; ++i, ++k)
            row[k] = (normalised[samples[i * 4]] + normalised[samples[i * 4 + 2]]) * 0.5f;
        return row;
    };
    const grfx::SourceRows gRows = [&](size_t y, float* row) -> const float* {
        for (size_t i = y * w, k = 0; k < w; ++i, ++k) row[k] = normalised[samples[i * 4 + 1]];
        return row;
    };
    // Written back through the normalised values, as the float image would be written back;
    // green moved by the patches' sums where there are any.
    auto writeBack = [&](size_t y, const float* accW, const float* accV) {
        for (size_t i = y * w, k = 0; k < w; ++i, ++k) {
            uint16_t* p = samples + i * 4;
            if (accW) {
                float g = normalised[p[1]];
                blendGreen(g, accW[k], accV[k]);
                p[1] = back(g);
            } else {
                p[1] = roundTrip[p[1]];
            }
            p[0] = roundTrip[p[0]];
            p[2] = roundTrip[p[2]];
        }
    };
    auto clippedSamples = [&](int dw, int dh, uint8_t* out) {
        greenClippedSamples(image, width, height, threshold, dw, dh, out);
    };
    const std::vector<patch_t> patches = findPatches(rbRows, gRows, clippedSamples, width, height);
    if (patches.empty()) {
        gw::parallelFor(h, [&](size_t y) { writeBack(y, nullptr, nullptr); });
        return;
    }
    accumulateByBands(patches, rbRows, width, height, [&](int yBegin, int yEnd, const float* accW, const float* accV) {
        for (int y = yBegin; y < yEnd; ++y) {
            const size_t at = size_t(y - yBegin) * w;
            writeBack(size_t(y), accW ? accW + at : nullptr, accV ? accV + at : nullptr);
        }
    });
}

}  // namespace gw::raw
