/*
 * Denoises planar images by sharing horizontal bands among several contexts, sized by the speed
 * each context last recorded. Within a band, each tile finds its matching blocks once on a guide
 * plane and then applies them to the channels in turn. The wrappers unpack interleaved pixels, run
 * the shared driver and write the caller's buffer after it has succeeded. The C entry points do
 * the same with the context list of the process-wide manager. One mutex serialises the driver,
 * because contexts carry their working image and speed between steps.
 */
#include "denoise/gw_denoise.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include "denoise/denoise_contexts_manager.h"
#include "denoise/denoise_driver.h"
#include "kernels/RD_Timer.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace {

using Plane = std::unique_ptr<float[]>;

// The floats are left uninitialised, so a plane has to be filled before it is read.
Plane newPlane(size_t pixels) { return Plane(new float[pixels]); }

// One tile of one band, all channels.
void denoiseTile(IDenoiseContext& c, const float* const* source, const float* guide, float* const* destination,
                 int channels, int width, int bandHeight, const IDenoiseContext::tile_t& tile, float a, float t) {
    // Sizes the context for the bordered tile before anything is written to its image. It is
    // called before the clock starts, so setup does not count towards the speed.
    c.prepare_denoise(tile.bw, tile.bh);
    const double t0 = getTimeMS();
    const auto fill = [&](const float* plane) {
        gw::parallelFor(size_t(tile.bh), [&](size_t r) {
            // Tile positions are relative to the band, and the border may reach outside it. Rows
            // are then mirrored at the band edge rather than taken from the neighbouring band.
            const int Y = denoiseReflect(tile.by + int(r), bandHeight);
            const float* row = plane + size_t(Y) * width;
            float* out = c.image.data() + r * size_t(tile.bw);
            for (int i = 0; i < tile.bw; ++i) out[i] = row[denoiseReflect(tile.bx + i, width)];
        });
    };
    // The guide has to be in the image when blocks_match runs. The loop below then overwrites the
    // image channel by channel while keeping those matches, so the channels are filtered with the
    // same blocks.
    fill(guide);
    c.blocks_match(t);
    for (int k = 0; k < channels; ++k) {
        fill(source[k]);
        c.apply_denoise(c.sigma, a);
        gw::parallelFor(size_t(tile.h), [&](size_t r) {
            // Skips the border rows and columns, so just the tile's inner w x h area reaches the
            // destination.
            const float* in = c.image.data() + (size_t(c.borderSize) + r) * size_t(tile.bw) + size_t(c.borderSize);
            std::copy(in, in + tile.w, destination[k] + (size_t(tile.y) + r) * width + size_t(tile.x));
        });
    }
    // A clock that did not move still counts as one microsecond, so the speed stays finite.
    const double elapsed = std::max(getTimeMS() - t0, 1e-3);
    // Pixels per millisecond, border included. Each tile replaces the value, so the last one
    // decides the band sizes of the next call.
    c.performance = double(tile.bw) * double(tile.bh) / elapsed;
}

void logException(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr and learn its type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        GWLOG(gw::kGWLogLevelDebug, "Denoise exception: %s", e.what());
    } catch (...) {
        GWLOG(gw::kGWLogLevelDebug, "Unknown denoise exception");
    }
}

// Returns a copy of the list. If the manager cannot be obtained, the list is empty and the driver
// reports that as false.
std::vector<DenoiseContextPtr> managerContexts() {
    try {
        return DenoiseContextsManager::instance().contexts;
    } catch (...) {
        logException(std::current_exception());
        return {};
    }
}

// Zero sizes pass and become an empty job. Negative ones are refused here, before the conversion
// to size_t would turn them into huge allocations.
bool validArguments(const void* a, const void* b, const void* c, int width, int height) {
    return a && b && c && width >= 0 && height >= 0;
}

}  // namespace

// a is the amount times 100, so the threshold doubles once the amount reaches 0.35.
float denoiseMatchThreshold(float a) { return a < 35.0f ? 0.03844675f : 0.0768935f; }

// Mirrors an index without repeating the edge: for n = 5, -2 gives 2 and 5 gives 3. The clamp
// covers indices too far out for one reflection, and n = 1, where index 1 would become -1. n must
// be at least 1.
int denoiseReflect(int v, int n) {
    v = std::abs(v);
    if (v >= n) v = 2 * n - 2 - v;
    return std::clamp(v, 0, n - 1);
}

// A negative or NaN speed takes the weight of the context before it, or 1 at the start of the
// list: {-1, 300, -1} becomes {1, 300, 300}.
std::vector<double> denoiseBandWeights(const std::vector<double>& performances) {
    std::vector<double> weights;
    double previous = 1.0;
    for (const double performance : performances) {
        previous = performance >= 0.0 ? performance : previous;
        weights.push_back(previous);
    }
    return weights;
}

// Speeds of 300 and 100 over 100 rows give the bands 0 to 75 and 75 to 100. A band's end and the
// next one's start come from the same expression, so rows are neither skipped nor shared. A slow
// context may receive an empty band.
std::vector<std::pair<int, int>> denoiseBands(const std::vector<double>& performances, int height) {
    const size_t n = performances.size();
    const std::vector<double> weights = denoiseBandWeights(performances);
    std::vector<double> start(n + 1);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        start[i] = sum;
        sum += weights[i];
    }
    start[n] = sum;
    std::vector<std::pair<int, int>> bands(n);
    // Without a usable total, such as all zeros or an infinite speed, the rows are split equally.
    const bool even = !(sum > 0.0) || !std::isfinite(sum);
    for (size_t i = 0; i < n; ++i) {
        const double from = even ? double(i) / double(n) : start[i] / sum;
        const double to = even ? double(i + 1) / double(n) : start[i + 1] / sum;
        bands[i] = {std::min(int(from * height), height), std::min(int(to * height), height)};
    }
    if (n) bands.back().second = height;  // rounding must not lose the last rows
    return bands;
}

// Destination planes must not be relied on after a false result, since bands that did not fail
// have already written theirs. The callers here pass private planes for that reason.
bool gw_denoise_single_guide_gray(const std::vector<DenoiseContextPtr>& contexts, const float* const* source,
                                  const float* guide, float* const* destination, int channels, int width, int height,
                                  float amount, const DenoiseProgress& progress) {
    static std::mutex driverMutex;
    // Held for the whole run: the speeds read below are rewritten by the tiles, and two calls must
    // not use one context's image at the same time.
    const std::lock_guard<std::mutex> lock(driverMutex);
    if (contexts.empty()) {
        GWLOG(gw::kGWLogLevelDebug, "Denoise exception: no denoise context");
        return false;
    }
    if (width <= 0 || height <= 0) return true;
    const float a = amount * 100.0f;
    const float t = denoiseMatchThreshold(a);
    std::vector<double> performances;
    for (const DenoiseContextPtr& c : contexts) performances.push_back(c->performance);
    const std::vector<double> weights = denoiseBandWeights(performances);
    for (size_t i = 0; i < contexts.size(); ++i)
        GWLOG(gw::kGWLogLevelDebug, "performance: %g %s", weights[i], contexts[i]->get_name().c_str());
    const std::vector<std::pair<int, int>> bands = denoiseBands(performances, height);
    std::vector<std::exception_ptr> errors(contexts.size());
    gw::parallelFor(contexts.size(), [&](size_t i) {
        // Plain names: clang 14 cannot capture structured bindings in the lambda below.
        const int from = bands[i].first, to = bands[i].second;
        GWLOG(gw::kGWLogLevelDebug, "from %d to %d", from, to);
        IDenoiseContext& c = *contexts[i];
        // Moves the plane pointers to the band's first row, so tiles count rows from 0. The guide
        // gets the same offset to stay aligned with the source.
        const size_t offset = size_t(from) * width;
        std::vector<const float*> src(channels);
        std::vector<float*> dst(channels);
        for (int k = 0; k < channels; ++k) src[k] = source[k] + offset, dst[k] = destination[k] + offset;
        try {
            c.process(width, to - from, [&] {
                for (const IDenoiseContext::tile_t& tile : c.tiles)
                    denoiseTile(c, src.data(), guide + offset, dst.data(), channels, width, to - from, tile, a, t);
                // Progress is reported once per band, after its last tile, in coordinates relative
                // to that band.
                if (!c.tiles.empty() && progress) {
                    const IDenoiseContext::tile_t& last = c.tiles.back();
                    progress(last.x, last.y, last.w, last.h);
                }
            });
        } catch (...) {
            // Each task stores into its own slot, so no lock is needed. Catching here lets the
            // other bands finish before the result is decided.
            errors[i] = std::current_exception();
            logException(errors[i]);
        }
    });
    return std::none_of(errors.begin(), errors.end(), [](const std::exception_ptr& e) { return bool(e); });
}

// The guide is a single plane of width x height floats, while source and destination hold four
// floats per pixel. Alpha is not written to the destination.
bool denoiseARGB(const std::vector<DenoiseContextPtr>& contexts, const float* source, const float* guide,
                 float* destination, int width, int height, float amount) {
    if (!validArguments(source, guide, destination, width, height)) return false;
    const size_t pixels = size_t(width) * size_t(height);
    Plane planes[6];
    for (Plane& p : planes) p = newPlane(pixels);
    const float* src[3] = {planes[0].get(), planes[1].get(), planes[2].get()};
    float* dst[3] = {planes[3].get(), planes[4].get(), planes[5].get()};
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * width; i < (y + 1) * width; ++i)
            for (int k = 0; k < 3; ++k) planes[k][i] = source[i * 4 + 1 + k];
    });
    if (!gw_denoise_single_guide_gray(contexts, src, guide, dst, 3, width, height, amount, {})) return false;
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * width; i < (y + 1) * width; ++i)
            for (int k = 0; k < 3; ++k) destination[i * 4 + 1 + k] = dst[k][i];
    });
    return true;
}

// The brightness plane serves as both guide and source. Colour differences come from the untouched
// source, so the filter smooths brightness alone.
bool denoiseLuma(const std::vector<DenoiseContextPtr>& contexts, const float* source, float* destination, int width,
                 int height, float amount) {
    if (!validArguments(source, source, destination, width, height)) return false;
    const size_t pixels = size_t(width) * size_t(height);
    Plane luma = newPlane(pixels), denoised = newPlane(pixels);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * width; i < (y + 1) * width; ++i) {
            const float* p = source + i * 4;
            luma[i] = std::clamp(0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3], 0.0f, 1.0f);
        }
    });
    const float* src[1] = {luma.get()};
    float* dst[1] = {denoised.get()};
    if (!gw_denoise_single_guide_gray(contexts, src, luma.get(), dst, 1, width, height, amount, {})) return false;
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * width; i < (y + 1) * width; ++i) {
            // The three colours are read before any is stored, so source and destination may be
            // the same buffer. For a grey pixel Cb and Cr are 0 and the outputs all equal Y;
            // results are not clamped to 0..1.
            const float R = source[i * 4 + 1], G = source[i * 4 + 2], B = source[i * 4 + 3];
            const float Cb = -0.169f * R - 0.331f * G + 0.5f * B;
            const float Cr = 0.5f * R - 0.419f * G - 0.081f * B;
            const float Y = denoised[i];
            destination[i * 4 + 1] = Y + 1.402f * Cr;
            destination[i * 4 + 2] = Y - 0.344f * Cb - 0.714f * Cr;
            destination[i * 4 + 3] = Y + 1.772f * Cb;
        }
    });
    return true;
}

bool denoiseGray(const std::vector<DenoiseContextPtr>& contexts, const float* source, const float* guide,
                 float* destination, int width, int height, float amount) {
    if (!validArguments(source, guide, destination, width, height)) return false;
    // The separate plane leaves the destination unchanged on failure and allows it to be the
    // source or the guide, both of which are still read while tiles are written.
    Plane result = newPlane(size_t(width) * size_t(height));
    const float* src[1] = {source};
    float* dst[1] = {result.get()};
    if (!gw_denoise_single_guide_gray(contexts, src, guide, dst, 1, width, height, amount, {})) return false;
    std::copy(result.get(), result.get() + size_t(width) * size_t(height), destination);
    return true;
}

extern "C" bool gw_denoise(const float* source, const float* guide, float* destination, int width, int height,
                           float amount) {
    return denoiseARGB(managerContexts(), source, guide, destination, width, height, amount);
}

extern "C" bool gw_denoise_luma(const float* source, float* destination, int width, int height, float amount) {
    return denoiseLuma(managerContexts(), source, destination, width, height, amount);
}

extern "C" bool gw_denoise_gray(const float* source, const float* guide, float* destination, int width, int height,
                                float amount) {
    return denoiseGray(managerContexts(), source, guide, destination, width, height, amount);
}

extern "C" void gw_denoiseCalcProgress(int, int, float, int64_t*) {}
