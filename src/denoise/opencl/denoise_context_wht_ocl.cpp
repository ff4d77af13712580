/*
 * Denoises tiles with four OpenCL kernels on a context held for the object's lifetime, using
 * buffers allocated once for the largest bordered tile. splitTiles cuts the band, prepare_denoise
 * sets the current size, blocks_match uploads the image and fills the matches buffer, and
 * apply_denoise uses those matches to filter into the accumulation buffer and reads the final
 * image back. The steps must run in that order for each tile, as they share width, height and the
 * buffers.
 */
#include "denoise/opencl/denoise_context_wht_ocl.h"

#include <stdexcept>

#include "denoise/denoise_contexts_manager.h"
#include "platform/error.h"

namespace {
size_t roundUp(size_t v, size_t m) { return (v + m - 1) / m * m; }

void check(bool condition, const char* text) {
    if (!condition) throw std::runtime_error(text);
}
}  // namespace

DenoiseContextWHTOCL::DenoiseContextWHTOCL() {
    context = gipl::CLContextsManager::instance().getNextContext();
    tileWidth = tileHeight = 2048;
    // The largest side splitTiles can produce: 2048 + 40 = 2088 is cut to 2075, a multiple of 25,
    // and 16 more make 2091. That is 415 references per side.
    borderedWidth = borderedHeight = 2091;
    const size_t side = size_t(borderedWidth), refs = size_t(referencesPerSide(borderedWidth));
    imageBufferSize = side * side * sizeof(cl_float);
    matchesBufferSize = refs * refs * size_t(matchesNum) * sizeof(cl_uint);
    accumBufferSize = side * side * 2 * sizeof(cl_float);
    try {
        imageBuffer = context->createBuffer(imageBufferSize, CL_MEM_READ_WRITE);
        matchesBuffer = context->createBuffer(matchesBufferSize, CL_MEM_READ_WRITE);
        accumBuffer = context->createBuffer(accumBufferSize, CL_MEM_READ_WRITE);
        zeroMemKernel = context->cachedKernelFromSource("zero_mem_cl_source", "zero_mem");
        blocksMatchKernel = context->cachedKernelFromSource("blocks_match_wht_cl_source", "blocks_match");
        denoiseStackKernel = context->cachedKernelFromSource("denoise_stack_wht_cl_source", "denoise_stack_wht");
        aggregateKernel = context->cachedKernelFromSource("aggregate_cl_source", "aggregate");
        bool usable = true;
        context->runBlock([&](gipl::CLContext* c) {
            const std::pair<gipl::CLKernel*, size_t> minimums[] = {
                {zeroMemKernel.get(), 256}, {blocksMatchKernel.get(), 64},
                {denoiseStackKernel.get(), 64}, {aggregateKernel.get(), 256}};
            for (const auto& [kernel, minimum] : minimums)
                if (c->workGroupSizeForKernel(kernel) < minimum) {
                    usable = false;
                    break;
                }
        });
        if (!usable) throw std::runtime_error("Cannot init OpenCL device");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the buffers made so far are
        // freed here.
        releaseBuffers();
        throw;
    }
}

DenoiseContextWHTOCL::~DenoiseContextWHTOCL() { releaseBuffers(); }

void DenoiseContextWHTOCL::releaseBuffers() {
    for (cl_mem* buffer : {&imageBuffer, &matchesBuffer, &accumBuffer}) {
        // Handles not yet created are null and skipped; clearing each one lets this run again
        // without a double release.
        if (*buffer) clReleaseMemObject(*buffer);
        *buffer = nullptr;
    }
}

int DenoiseContextWHTOCL::getContextsNum() {
    return int(gipl::CLContextsManager::instance().contexts.size());
}

std::vector<IDenoiseContext::tile_t> DenoiseContextWHTOCL::splitTiles(int w, int h) {
    constexpr int kTile = 2048, kBorder = 16, kPatch = 8, kStep = 5;
    std::vector<tile_t> tiles;
    const int nx = (w + kTile - 1) / kTile, ny = (h + kTile - 1) / kTile;
    // Adds 40, rounds down to a multiple of 25 and adds 16, so the side is at least t + 32 and
    // both borders fit. For t = 1666, 1706 becomes 1700 and the side is 1716.
    const auto bordered = [&](int t) {
        const int q = t + 2 * kBorder - 2 * kPatch - 1 + 5 * kStep;
        return q - q % 25 + 2 * kPatch;
    };
    for (int r = 0; r < ny; ++r) {
        // Taking both edges from the same formula leaves no gap between tiles: a height of 5000 is
        // cut at 0, 1666 and 3333. The 64-bit product avoids overflow.
        const int y0 = int(int64_t(r) * h / ny), th = int(int64_t(r + 1) * h / ny) - y0;
        for (int c = 0; c < nx; ++c) {
            const int x0 = int(int64_t(c) * w / nx), tw = int(int64_t(c + 1) * w / nx) - x0;
            // The bordered origin is negative for the first tile of a row or column (-16), so it
            // cannot index the band directly.
            tiles.push_back({x0, y0, tw, th, x0 - kBorder, y0 - kBorder, bordered(tw), bordered(th)});
        }
    }
    return tiles;
}

void DenoiseContextWHTOCL::get_tiles(int w, int h) { tiles = splitTiles(w, h); }

void DenoiseContextWHTOCL::prepare_denoise(int bw, int bh) {
    width = bw;
    height = bh;
    image.resize(size_t(bw) * bh);
}

void DenoiseContextWHTOCL::blocks_match(float threshold) {
    // Tested before the write because the buffer size is fixed at construction while the tile size
    // varies.
    check(imageBufferSize >= sizeof(cl_float) * size_t(width) * height, "size_mem_img >= sizeof(cl_float)*width*height");
    context->writeBuffer(image.data(), sizeof(cl_float) * size_t(width) * height, imageBuffer);
    const size_t nx = size_t(referencesPerSide(width)), ny = size_t(referencesPerSide(height));
    if (nx == 0 || ny == 0) return;
    gipl::CLKernel& k = *blocksMatchKernel;
    k.resetArgumentIndex();
    k.pushMemObject(imageBuffer);
    k.pushInt(width);
    k.pushInt(height);
    k.pushFloat(threshold * float(patchArea));
    k.pushMemObject(matchesBuffer);
    context->enqueueKernel(&k, {8, 8}, {nx * 8, ny * 8});
}

void DenoiseContextWHTOCL::apply_denoise(float sigmaValue, float amount) {
    const size_t bytes = sizeof(cl_float) * size_t(width) * height;
    check(imageBufferSize >= bytes, "size_mem_img >= sizeof(cl_float)*width*height");
    context->writeBuffer(image.data(), bytes, imageBuffer);

    gipl::CLKernel& zero = *zeroMemKernel;
    zero.resetArgumentIndex();
    zero.pushInt(2 * width);
    zero.pushInt(height);
    zero.pushMemObject(accumBuffer);
    context->enqueueKernel(&zero, {32, 8}, {roundUp(size_t(2 * width), 32), roundUp(size_t(height), 8)});

    // The kernel receives this squared: sigma 0.5 with amount 1 gives a threshold of 2 and passes
    // 4.
    const float thr = 4.0f * sigmaValue * amount;
    const int nx = referencesPerSide(width), ny = referencesPerSide(height);
    gipl::CLKernel& stack = *denoiseStackKernel;
    // The 25 launches together cover each reference once. Reference patches within one launch
    // start at least 25 pixels apart along an axis, so these 8-pixel patches do not overlap.
    for (int j = 0; j < 5; ++j)
        for (int k = 0; k < 5; ++k) {
            const int nk = passGroups(nx, k), nj = passGroups(ny, j);
            if (nk == 0 || nj == 0) continue;  // the runtime refuses an empty range
            // Reference i starts at 8 + 5 * i, so this tests the far edge of the last patch in the
            // pass: at width 2091, k = 4 has 83 groups, last index 414 and edge 2086.
            check(8 + 5 * (k + 5 * (nk - 1)) + 8 <= width, "i + 8 <= width");
            check(8 + 5 * (j + 5 * (nj - 1)) + 8 <= height, "j + 8 <= height");
            stack.resetArgumentIndex();
            stack.pushInt(k);
            stack.pushInt(j);
            stack.pushMemObject(matchesBuffer);
            stack.pushMemObject(imageBuffer);
            stack.pushMemObject(accumBuffer);
            stack.pushInt(width);
            stack.pushInt(height);
            stack.pushFloat(thr * thr);
            context->enqueueKernel(&stack, {8, 8}, {size_t(nk) * 8, size_t(nj) * 8});
        }

    gipl::CLKernel& aggregate = *aggregateKernel;
    aggregate.resetArgumentIndex();
    aggregate.pushInt(width);
    aggregate.pushInt(height);
    aggregate.pushMemObject(accumBuffer);
    aggregate.pushMemObject(imageBuffer);
    // Has to follow every filter pass, since it turns their accumulated sums into the image that
    // is read back.
    context->enqueueKernel(&aggregate, {32, 8}, {roundUp(size_t(width), 32), roundUp(size_t(height), 8)});
    context->readBuffer(image.data(), bytes, imageBuffer);
}

DenoiseContextPtr newDenoiseContextWHTOCL() { return std::make_shared<DenoiseContextWHTOCL>(); }
