// The block-matching helpers on position lists and the OpenCL dispatch queue, on the PoCL
// device, against slow references written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "denoise/opencl/GWOpenCL.h"
#include "denoise/opencl/patches_gcl.h"

namespace {

std::vector<float> randomPlane(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> v(size_t(width) * size_t(height));
    for (float& x : v) x = value(random);
    return v;
}

// The nearest patches of one reference, straight from the definition: every candidate's
// distance, a stable sort (row order breaks ties), the threshold, the first q.
std::vector<float> nearestPatches(const std::vector<float>& plane, int w, int h, float fx, float fy, int p, int q,
                                  float f) {
    std::vector<float> result(size_t(q) + 1, -1.0f);
    std::vector<float> found;
    if (w >= 8 && h >= 8) {
        const int rx = std::clamp(int(fx), 0, w - 8), ry = std::clamp(int(fy), 0, h - 8);
        for (int cy = 0; cy <= h - 8; ++cy)
            for (int cx = 0; cx <= w - 8; ++cx) {
                if (std::abs(cx - rx) > p || std::abs(cy - ry) > p) continue;
                float d = 0.0f;
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        const float e = plane[size_t(ry + r) * w + rx + c] - plane[size_t(cy + r) * w + cx + c];
                        d += e * e;
                    }
                d *= 1.0f / 64.0f;
                if (d <= f) found.push_back(d);
            }
        std::stable_sort(found.begin(), found.end());
    }
    const size_t k = std::min(found.size(), size_t(q));
    result[0] = float(k);
    std::copy_n(found.begin(), k, result.begin() + 1);
    return result;
}

TEST(PatchesKernel, NearestPatchesOfEveryReference) {
    struct Case {
        int w, h, p, q;
        float f;
    };
    // Wide and narrow searches, a threshold that leaves most out, lists longer than the
    // candidates, a plane with no 8 x 8 patch at all.
    const Case cases[] = {{37, 29, 3, 5, 1.0f}, {37, 29, 6, 16, 0.15f}, {20, 12, 2, 64, 1.0f}, {6, 20, 4, 3, 1.0f}};
    // Positions inside, on the edges, past them and fractional: reference patches are clamped.
    const std::vector<float> xs = {0.0f, 3.7f, 12.0f, 29.0f, 40.0f, -5.0f}, ys = {1.0f, 20.9f, 33.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " p " << c.p << " q " << c.q << " f " << c.f);
        const std::vector<float> plane = randomPlane(c.w, c.h, unsigned(c.w * 100 + c.q));
        const size_t stride = size_t(c.q) + 1;
        std::vector<float> out(xs.size() * ys.size() * stride, -7.0f);
        ASSERT_TRUE(patches_gcl(xs.data(), ys.data(), int(xs.size()), int(ys.size()), plane.data(), c.w, c.h, c.p, c.q,
                                out.data(), c.f));
        for (size_t j = 0; j < ys.size(); ++j)
            for (size_t i = 0; i < xs.size(); ++i) {
                const std::vector<float> expected = nearestPatches(plane, c.w, c.h, xs[i], ys[j], c.p, c.q, c.f);
                const float* got = &out[(j * xs.size() + i) * stride];
                for (size_t m = 0; m < stride; ++m) ASSERT_NEAR(got[m], expected[m], 1e-6) << i << "," << j << " #" << m;
            }
    }
}

TEST(PatchesKernel, ARampGivesTheSquaredSteps) {
    // v = x / 100: a patch dx columns away differs by dx / 100 in every sample, so its distance
    // is dx^2 / 10^4 whatever the rows. Within 2 pixels: 5 candidates at 0, 10 at 1e-4, 10 at 4e-4.
    const int w = 30, h = 20;
    std::vector<float> plane(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = float(x) / 100.0f;
    const float x = 10.0f, y = 6.0f;
    std::vector<float> out(8);
    ASSERT_TRUE(patches_gcl(&x, &y, 1, 1, plane.data(), w, h, 2, 7, out.data(), 1.0f));
    EXPECT_EQ(out[0], 7.0f);
    for (int m = 0; m < 5; ++m) EXPECT_NEAR(out[size_t(1 + m)], 0.0f, 1e-9);
    for (int m = 5; m < 7; ++m) EXPECT_NEAR(out[size_t(1 + m)], 1e-4f, 1e-9);
    // Only the equal patches pass a threshold below the first step.
    std::vector<float> tight(11);
    ASSERT_TRUE(patches_gcl(&x, &y, 1, 1, plane.data(), w, h, 2, 10, tight.data(), 5e-5f));
    EXPECT_EQ(tight[0], 5.0f);
    for (size_t m = 6; m < tight.size(); ++m) EXPECT_EQ(tight[m], -1.0f);
}

// The patch and its box-smoothed form, from the definition with the nearest edge.
void referencePatch(const std::vector<float>& plane, int w, int h, float fx, float fy, int s, int p, float* patch,
                    float* smooth) {
    const auto at = [&](int x, int y) { return plane[size_t(std::clamp(y, 0, h - 1)) * w + size_t(std::clamp(x, 0, w - 1))]; };
    const int rx = std::clamp(int(fx), 0, w - 1), ry = std::clamp(int(fy), 0, h - 1), b = std::max(p, 0);
    for (int r = 0; r < s; ++r)
        for (int c = 0; c < s; ++c) {
            const int x = std::min(rx + c, w - 1), y = std::min(ry + r, h - 1);
            double sum = 0;
            for (int dy = -b; dy <= b; ++dy)
                for (int dx = -b; dx <= b; ++dx) sum += at(x + dx, y + dy);
            patch[r * s + c] = at(x, y);
            smooth[r * s + c] = float(sum / double((2 * b + 1) * (2 * b + 1)));
        }
}

TEST(PrecomputeBM2Kernel, PatchesAndTheirSmoothedForms) {
    const int w = 41, h = 23;
    const std::vector<float> plane = randomPlane(w, h, 77);
    // 37 x 3 positions: the grid is padded to 64 x 8 work items, which must write nothing.
    std::vector<float> xs(37), ys = {0.0f, 11.5f, 30.0f};
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(i) * 1.2f - 2.0f;
    for (const auto [s, p] : {std::pair{8, 1}, std::pair{5, 0}, std::pair{3, 30}}) {
        SCOPED_TRACE(testing::Message() << "s " << s << " p " << p);
        const size_t n = size_t(s) * s;
        std::vector<float> patch(xs.size() * ys.size() * n, -7.0f), smooth(patch.size(), -7.0f);
        ASSERT_TRUE(precompute_BM2_gcl(xs.data(), ys.data(), int(xs.size()), int(ys.size()), plane.data(), w, h, s, p,
                                       patch.data(), smooth.data()));
        std::vector<float> a(n), b(n);
        // A float sum of m terms in 0 ... 1 is off by at most m 2^-24 of its m; so is the mean.
        const int m = (2 * p + 1) * (2 * p + 1);
        const double bound = std::max(1e-6, m * 6e-8);
        for (size_t j = 0; j < ys.size(); ++j)
            for (size_t i = 0; i < xs.size(); ++i) {
                referencePatch(plane, w, h, xs[i], ys[j], s, p, a.data(), b.data());
                const size_t base = (j * xs.size() + i) * n;
                for (size_t k = 0; k < n; ++k) {
                    ASSERT_EQ(patch[base + k], a[k]) << i << "," << j;
                    ASSERT_NEAR(smooth[base + k], b[k], bound) << i << "," << j;
                }
            }
    }
}

TEST(PatchListKernels, RefusalsAndFailedBuildsLeaveTheOutputsAlone) {
    const int w = 16, h = 16;
    const std::vector<float> plane = randomPlane(w, h, 5);
    const float xs[2] = {0, 4}, ys[1] = {3};
    std::vector<float> out(2 * 65, -3.0f), patch(2 * 64, -3.0f), smooth(2 * 64, -3.0f);
    const auto untouched = [&] {
        for (const auto* v : {&out, &patch, &smooth})
            for (float x : *v) ASSERT_EQ(x, -3.0f);
    };
    EXPECT_FALSE(patches_gcl(xs, ys, 2, 1, plane.data(), w, h, 3, 65, out.data(), 1.0f));  // q above 64
    EXPECT_FALSE(patches_gcl(xs, ys, 0, 1, plane.data(), w, h, 3, 4, out.data(), 1.0f));
    EXPECT_FALSE(precompute_BM2_gcl(xs, ys, 2, 1, plane.data(), w, h, 0, 1, patch.data(), smooth.data()));
    EXPECT_FALSE(precompute_BM2_gcl(xs, ys, 2, 1, nullptr, w, h, 8, 1, patch.data(), smooth.data()));
    untouched();
    GWCLContext own;
    ASSERT_TRUE(own.isVallidContext());
    own.sources()["patches_cl_source"] = "__kernel void patches( { }";
    EXPECT_FALSE(patches_gcl_on(own, xs, ys, 2, 1, plane.data(), w, h, 3, 4, out.data(), 1.0f));
    EXPECT_FALSE(precompute_BM2_gcl_on(own, xs, ys, 2, 1, plane.data(), w, h, 8, 1, patch.data(), smooth.data()));
    untouched();
}

TEST(GWOpenCL, OneQueueBoundToADeviceOfTheAskedType) {
    for (const cl_device_type type : {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_CPU, CL_DEVICE_TYPE_ACCELERATOR}) {
        SCOPED_TRACE(type);
        const auto queue = gcl_create_dispatch_queue(type);
        ASSERT_EQ(queue == nullptr, gipl::listDevicesOfType(type).empty());
        if (!queue) continue;
        cl_device_type actual = 0;
        ASSERT_EQ(clGetDeviceInfo(gcl_get_device_id_with_dispatch_queue(*queue), CL_DEVICE_TYPE, sizeof actual, &actual,
                                  nullptr),
                  CL_SUCCESS);
        EXPECT_NE(actual & type, 0u);
    }
    // The process-wide queue: a GPU when there is one, else the CPU device (PoCL here).
    GWCLDispatchQueue* queue = GWOpenCL::queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(GWOpenCL_queue(), queue);
    cl_device_type type = 0;
    clGetDeviceInfo(gcl_get_device_id_with_dispatch_queue(*queue), CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    EXPECT_NE(type & (gipl::listDevicesOfType(CL_DEVICE_TYPE_GPU).empty() ? CL_DEVICE_TYPE_CPU : CL_DEVICE_TYPE_GPU),
              0u);
    EXPECT_FALSE(queue->deviceName().empty());
    // Work runs on it: a kernel clears a buffer that held other values.
    std::vector<float> cleared(3 * 5, 9.0f);
    EXPECT_TRUE(queue->runBlock([&](GWCLContext& cl) {
        const GWCLBuffer buffer(cl, cleared.size() * 4, CL_MEM_READ_WRITE);
        cl.writeBuffer(cleared.data(), cleared.size() * 4, buffer.mem);
        const auto kernel = cl.cachedKernelFromSource("zero_mem_cl_source", "zero_mem");
        kernel->resetArgumentIndex();
        kernel->pushInt(3);
        kernel->pushInt(5);
        kernel->pushMemObject(buffer.mem);
        cl.enqueueKernel(kernel.get(), {1, 1}, {3, 5});
        cl.readBuffer(cleared.data(), cleared.size() * 4, buffer.mem);
    }));
    for (float v : cleared) EXPECT_EQ(v, 0.0f);
}

}  // namespace
