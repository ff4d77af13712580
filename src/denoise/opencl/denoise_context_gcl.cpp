/*
 * Runs the denoising steps of a band as a chain of OpenCL kernels on the shared engine context.
 * process creates the device buffers, fetches the kernels and sets clContext before calling work,
 * then frees the buffers and clears the pointer, so the other steps are valid only inside work.
 * There prepare_denoise comes first, since it sets the sizes and the reference grids; blocks_match
 * then fills the matches buffer that apply_denoise reads. The host vector image carries the pixels
 * in and out.
 */
#include "denoise/opencl/denoise_context_gcl.h"

#include <mutex>
#include <stdexcept>

#include "denoise/denoise_contexts_manager.h"
#include "platform/log.h"

namespace {

struct KernelName {
    const char* resource;
    const char* kernel;
    size_t minimum;  // work-group size the launch needs
};
// The order must match the slots table in process, which pairs the two by index. Each minimum is
// the product of the local sizes used at launch, such as 32 * 8 = 256 for zero_mem.
constexpr KernelName kKernels[] = {
    {"zero_mem_cl_source", "zero_mem", 256},        {"_patches_cl_source", "_patches", 64},
    {"dct_cl_source", "DCT8x8", 64},                {"denoise_stack_cl_source", "denoise_stack", 64},
    {"apply_stack_cl_source", "apply_stack", 64},   {"aggregate_cl_source", "aggregate", 256},
    {"idct_cl_source", "IDCT8x8", 64},              {"apply_stack_cl_source", "apply_stack_closing", 64},
};

size_t roundUp(size_t v, size_t m) { return (v + m - 1) / m * m; }

// Checked once per process: whether the engine context runs every kernel.
bool usable() {
    static std::once_flag once;
    static bool result = false;
    // A negative answer is kept as well, so an invalid context is not probed again by later
    // constructors.
    std::call_once(once, [] {
        GWCLContext& cl = GWCLContext::sharedContext();
        if (!cl.isVallidContext()) return;
        bool ok = true;
        const bool ran = cl.runBlock([&](GWCLContext& c) {
            for (const KernelName& k : kKernels)
                if (c.workGroupSizeForKernel(c.cachedKernelFromSource(k.resource, k.kernel).get()) < k.minimum) {
                    ok = false;
                    break;
                }
        });
        // ok starts out true, so a block that failed before finishing the loop shows up only in
        // ran.
        result = ran && ok;
    });
    return result;
}

}  // namespace

DenoiseContextGCL::DenoiseContextGCL() {
    if (!usable()) throw std::runtime_error("Cannot init OpenCL device");
}

void DenoiseContextGCL::process(int w, int h, const std::function<void()>& work) {
    get_tiles(w, h);
    if (tiles.empty()) return;
    std::vector<unsigned> grid;
    // Only the number of entries matters here: n is the reference count along a full bordered
    // side, and the buffers below are sized for a square tile of n x n references.
    ind_initialize(grid, unsigned(borderedWidth + 1 - patchSize), unsigned(patchSize), unsigned(stepSize));
    const size_t n = grid.size(), side = size_t(borderedWidth);
    const bool ok = GWCLContext::sharedContext().runBlock([&](GWCLContext& cl) {
        std::vector<cl_mem*> created;
        const auto create = [&](cl_mem* buffer, size_t bytes, cl_mem_flags flags) {
            *buffer = cl.createBuffer(bytes, flags);
            // Registered only after creation, so that a throwing createBuffer leaves no entry for
            // release to free.
            created.push_back(buffer);
        };
        const auto release = [&] {
            for (cl_mem* buffer : created) {
                clReleaseMemObject(*buffer);
                *buffer = nullptr;
            }
            clContext = nullptr;
        };
        try {
            create(&xsBuffer_, n * 4, CL_MEM_READ_ONLY);
            create(&ysBuffer_, n * 4, CL_MEM_READ_ONLY);
            create(&imageBuffer_, side * side * 4, CL_MEM_READ_WRITE);
            create(&onesBuffer_, side * side * 4, CL_MEM_READ_WRITE);
            create(&matchesBuffer_, n * n * 16 * 4, CL_MEM_READ_WRITE);
            // Each reference owns 16 patches of 64 floats, hence 1024 floats, in step with its 16
            // match entries above.
            create(&stacksBuffer_, n * n * 1024 * 4, CL_MEM_READ_WRITE);
            create(&auxBuffer_, n * n * 4, CL_MEM_READ_WRITE);
            create(&dctBuffer_, side * side * 64 * 4, CL_MEM_READ_WRITE);
            // Eight bytes are two floats per pixel, which is why zero_mem is later given a width
            // of 2 * width.
            create(&accumBuffer_, side * side * 8, CL_MEM_READ_WRITE);
            std::shared_ptr<GWCLKernel>* slots[] = {&zeroMem_,    &patches_,   &dct_,  &denoiseStack_,
                                                    &applyStack_, &aggregate_, &idct_, &applyStackClosing_};
            for (size_t i = 0; i < std::size(kKernels); ++i)
                *slots[i] = cl.cachedKernelFromSource(kKernels[i].resource, kKernels[i].kernel);
            clContext = &cl;
            work();
        } catch (...) {
            // The failure path has to free the buffers too, and clContext must not stay set once
            // the block is left.
            release();
            throw;
        }
        release();
    });
    if (!ok) throw std::runtime_error("DenoiseContextGCL: the OpenCL context failed");
}

// bw and bh must not exceed borderedWidth, because process sized the device buffers from that one
// side.
void DenoiseContextGCL::prepare_denoise(int bw, int bh) {
    width = bw;
    height = bh;
    image.resize(size_t(bw) * bh);
    ind_initialize(xs, unsigned(bw + 1 - patchSize), unsigned(patchSize), unsigned(stepSize));
    ind_initialize(ys, unsigned(bh + 1 - patchSize), unsigned(patchSize), unsigned(stepSize));
    clContext->writeBuffer(xs.data(), xs.size() * 4, xsBuffer_);
    clContext->writeBuffer(ys.data(), ys.size() * 4, ysBuffer_);
    ones.assign(size_t(bw) * bh, 1.0f);
    clContext->writeBuffer(ones.data(), ones.size() * 4, onesBuffer_);
}

void DenoiseContextGCL::blocks_match(float threshold) {
    clContext->writeBuffer(image.data(), image.size() * 4, imageBuffer_);
    const int nx = int(xs.size()), ny = int(ys.size());
    GWCLKernel& k = *patches_;
    k.resetArgumentIndex();
    k.pushMemObject(xsBuffer_);
    k.pushMemObject(ysBuffer_);
    k.pushInt(nx);
    k.pushInt(ny);
    k.pushMemObject(imageBuffer_);
    k.pushInt(width);
    k.pushInt(height);
    // The threshold is given per pixel and scaled here to a whole patch.
    k.pushFloat(threshold * float(patchArea));
    k.pushMemObject(matchesBuffer_);
    clContext->enqueueKernel(&k, {8, 8}, {size_t(nx) * 8, size_t(ny) * 8});
}

void DenoiseContextGCL::apply_denoise(float sigmaValue, float amount) {
    GWCLContext& cl = *clContext;
    const int nx = int(xs.size()), ny = int(ys.size());
    // Uploaded again, so the filter works on what image holds now, even if it changed since
    // blocks_match.
    cl.writeBuffer(image.data(), image.size() * 4, imageBuffer_);

    GWCLKernel& zero = *zeroMem_;
    zero.resetArgumentIndex();
    zero.pushInt(2 * width);
    zero.pushInt(height);
    zero.pushMemObject(accumBuffer_);
    cl.enqueueKernel(&zero, {32, 8}, {roundUp(size_t(2 * width), 32), roundUp(size_t(height), 8)});

    GWCLKernel& dct = *dct_;
    dct.resetArgumentIndex();
    dct.pushMemObject(imageBuffer_);
    dct.pushMemObject(dctBuffer_);
    dct.pushInt(width);
    dct.pushInt(height);
    // One group of 64 items serves eight pixels of a row: a width of 100 gives 13 groups, or 832
    // items.
    cl.enqueueKernel(&dct, {64, 1}, {size_t((width + 7) / 8) * 64, size_t(height)});

    GWCLKernel& stack = *denoiseStack_;
    stack.resetArgumentIndex();
    for (cl_mem m : {xsBuffer_, ysBuffer_}) stack.pushMemObject(m);
    stack.pushInt(nx);
    stack.pushInt(ny);
    for (cl_mem m : {matchesBuffer_, stacksBuffer_, auxBuffer_, dctBuffer_, onesBuffer_}) stack.pushMemObject(m);
    stack.pushInt(width);
    stack.pushInt(height);
    stack.pushFloat(sigmaValue);
    stack.pushFloat(amount);
    cl.enqueueKernel(&stack, {8, 8}, {size_t(nx) * 8, size_t(ny) * 8});

    GWCLKernel& idct = *idct_;
    idct.resetArgumentIndex();
    // Source and destination are the same buffer, so the inverse transform replaces the stacks
    // that apply_stack reads next.
    idct.pushMemObject(stacksBuffer_);
    idct.pushMemObject(stacksBuffer_);
    idct.pushInt(16 * nx);
    idct.pushInt(ny);
    cl.enqueueKernel(&idct, {64, 1}, {size_t(128) * nx, size_t(ny)});

    GWCLKernel& apply = *applyStack_;
    apply.resetArgumentIndex();
    // Placeholders for the two pass offsets, which setInt overwrites at indices 0 and 1 before
    // each launch.
    apply.pushInt(0);
    apply.pushInt(0);
    apply.pushInt(nx);
    apply.pushInt(ny);
    for (cl_mem m : {matchesBuffer_, stacksBuffer_, auxBuffer_}) apply.pushMemObject(m);
    apply.pushInt(width);
    apply.pushInt(height);
    apply.pushMemObject(accumBuffer_);
    for (int j = 0; j < 5; ++j)
        for (int k = 0; k < 5; ++k) {
            // Counts the references whose index is k modulo 5: with nx = 12, k = 0 gives 3 (0, 5,
            // 10) and k = 2 gives 2 (2, 7). A grid no longer than the offset gives 0, and that
            // launch is skipped.
            const size_t gx = size_t(nx > k ? (nx - k + 4) / 5 : 0), gy = size_t(ny > j ? (ny - j + 4) / 5 : 0);
            if (!gx || !gy) continue;
            apply.setInt(k, 0);
            apply.setInt(j, 1);
            cl.enqueueKernel(&apply, {8, 8}, {gx * 8, gy * 8});
        }
    GWCLKernel& closing = *applyStackClosing_;
    closing.resetArgumentIndex();
    closing.pushInt(nx);
    closing.pushInt(ny);
    closing.pushMemObject(matchesBuffer_);
    closing.pushMemObject(stacksBuffer_);
    closing.pushInt(width);
    closing.pushMemObject(accumBuffer_);
    // A single work-group, launched after the interleaved passes and before aggregate because all
    // of them share the accumulation buffer.
    cl.enqueueKernel(&closing, {8, 8}, {8, 8});

    GWCLKernel& aggregate = *aggregate_;
    aggregate.resetArgumentIndex();
    aggregate.pushInt(width);
    aggregate.pushInt(height);
    aggregate.pushMemObject(accumBuffer_);
    aggregate.pushMemObject(imageBuffer_);
    cl.enqueueKernel(&aggregate, {32, 8}, {roundUp(size_t(width), 32), roundUp(size_t(height), 8)});
    cl.readBuffer(image.data(), image.size() * 4, imageBuffer_);
}

DenoiseContextPtr newDenoiseContextGCL() {
    // A failed device check throws from the constructor, so the caller gets an exception and not
    // an empty pointer.
    auto context = std::make_shared<DenoiseContextGCL>();
    GWLOG(gw::kGWLogLevelDebug, "DenoiseContextGCL created");
    return context;
}
