// The OpenCL wrappers, kernels and contexts on the PoCL device, against their CPU forms.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "denoise/cpu/denoise_cpu_kernel.h"
#include "denoise/denoise_contexts_manager.h"
#include "denoise/denoise_driver.h"
#include "denoise/gw_denoise.h"
#include "denoise/opencl/CLContext.h"
#include "denoise/opencl/GWCLContext.h"
#include "denoise/opencl/GWOpenCL.h"
#include "denoise/opencl/box_blur_cl.h"
#include "denoise/opencl/patches_gcl.h"
#include "denoise/opencl/denoise_context_wht_ocl.h"
#include "denoise_support.h"
#include "platform/log.h"

namespace {

using namespace denoisetest;

std::shared_ptr<gipl::CLContext> device() {
    auto& manager = gipl::CLContextsManager::instance();
    if (manager.contexts.empty()) return nullptr;
    return manager.contexts.front();
}

std::vector<float> randomPlane(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(random);
    return v;
}

TEST(OpenCLWrapper, KernelCachesAndErrors) {
    auto cl = device();
    ASSERT_TRUE(cl) << "no OpenCL device (PoCL)";
    EXPECT_FALSE(cl->device->name.empty());
    EXPECT_EQ(cl->cachedKernelFromSource("zero_mem_cl_source", "zero_mem"),
              cl->cachedKernelFromSource("zero_mem_cl_source", "zero_mem"));
    const auto a = cl->kernelFromSource("zero_mem_cl_source", "zero_mem");
    const auto b = cl->kernelFromSource("zero_mem_cl_source", "zero_mem");
    EXPECT_NE(a, b);
    EXPECT_EQ(cl->programs.count("zero_mem_cl_source"), 1u);

    // Length mismatch is refused before the queue is touched.
    EXPECT_THROW(cl->enqueueKernel(a.get(), {8, 8}, {64}), std::runtime_error);

    // Setting by index leaves the push index alone; an argument the kernel does not have
    // raises instead of ending the program.
    const auto match = cl->kernelFromSource("blocks_match_wht_cl_source", "blocks_match");
    match->resetArgumentIndex();
    EXPECT_EQ(match->argIndex, 0);
    match->argIndex = 1;  // past the image buffer
    match->pushInt(4);
    match->pushInt(4);
    match->setFloat(0.5f, 3);
    EXPECT_EQ(match->argIndex, 3);
    try {
        match->setInt(7, 9);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("OCLError: clSetKernelArg: err: ", 0), 0u) << e.what();
    }

    // A program that fails to build is built once: asked again, directly or through the
    // kernel cache, it fails at once at the kernel.
    const int builds = cl->programBuilds;
    cl->sources["broken_cl_source"] = "__kernel void broken(__global float* x) { x[0] = ; }";
    const auto failure = [&](const std::function<void()>& request) {
        try {
            request();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure([&] { cl->kernelFromSource("broken_cl_source", "broken"); }),
              "OCLError: clBuildProgram: err: -11");
    EXPECT_EQ(cl->programBuilds, builds + 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failure([&] { cl->kernelFromSource("broken_cl_source", "broken"); }).rfind("OCLError: clCreateKernel", 0), 0u);
        EXPECT_EQ(failure([&] { cl->cachedKernelFromSource("broken_cl_source", "broken"); })
                      .rfind("OCLError: clCreateKernel", 0),
                  0u);
    }
    EXPECT_EQ(cl->programBuilds, builds + 1);
    EXPECT_THROW(cl->kernelFromSource("no_such_cl_source", "x"), std::runtime_error);
    const int afterMissing = cl->programBuilds;
    EXPECT_THROW(cl->kernelFromSource("no_such_cl_source", "x"), std::runtime_error);
    EXPECT_EQ(cl->programBuilds, afterMissing);
    EXPECT_THROW(cl->kernelFromSource("zero_mem_cl_source", "no_such_kernel"), std::runtime_error);
}

// One tile through the OpenCL context equals the CPU composition of the same steps: the
// matcher with the OpenCL grid, the Walsh-Hadamard group filter and the division.
TEST(OpenCLDenoise, TileMatchesTheCpuForms) {
    auto context = std::dynamic_pointer_cast<DenoiseContextWHTOCL>(openclContext());
    ASSERT_TRUE(context);
    for (const auto [w, h] : {std::pair{66, 91}, std::pair{41, 41}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<float> tile = randomPlane(size_t(w) * h, unsigned(w));
        std::vector<float> smooth(tile.size());
        for (size_t i = 0; i < tile.size(); ++i) smooth[i] = 0.5f + 0.1f * tile[i];
        context->prepare_denoise(w, h);
        context->image = smooth;
        context->blocks_match(0.03844675f);
        context->image = tile;
        context->apply_denoise(context->sigma, 20.0f);

        const int nx = DenoiseContextWHTOCL::referencesPerSide(w), ny = DenoiseContextWHTOCL::referencesPerSide(h);
        std::vector<unsigned> xs(static_cast<size_t>(nx)), ys(static_cast<size_t>(ny)), matches(static_cast<size_t>(nx) * ny * 16);
        for (int i = 0; i < nx; ++i) xs[size_t(i)] = unsigned(8 + 5 * i);
        for (int i = 0; i < ny; ++i) ys[size_t(i)] = unsigned(8 + 5 * i);
        _denoise_BM_CPU(xs.data(), ys.data(), nx, ny, smooth.data(), w, h, 0.0f, matches.data());
        std::vector<unsigned> deviceMatches(matches.size());
        context->context->readBuffer(deviceMatches.data(), deviceMatches.size() * 4, context->matchesBuffer);
        ASSERT_EQ(deviceMatches, matches);

        std::vector<float> acc(tile.size() * 2, 0.0f), expected = tile;
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k)
                _denoise_stack_wht_CPU(k, j, nx, ny, matches.data(), tile.data(), w, h, context->sigma, 20.0f,
                                       acc.data());
        _aggregate_CPU(acc.data(), expected.data(), w, h);
        for (size_t i = 0; i < tile.size(); ++i) ASSERT_NEAR(context->image[i], expected[i], 1e-5) << i;
        // Every interior pixel is reached by a filtered patch.
        for (int y = 16; y < h - 16; ++y)
            for (int x = 16; x < w - 16; ++x) ASSERT_GT(acc[2 * (size_t(y) * w + x) + 1], 0.0f) << x << "," << y;
    }
}

// OpenCL takes the denoise only on a device other than the processor: PoCL's CPU device does
// the native CPU context's work slower, after compiling its kernels. The manager here (PoCL's
// CPU device only) holds the CPU context; `--device opencl` and the tests still reach PoCL.
TEST(OpenCLDenoise, ManagerHoldsTheCpuContextWhenTheOnlyDeviceIsACpu) {
    struct Case {
        std::vector<uint64_t> types;
        bool opencl;
    };
    const Case cases[] = {
        {{}, false},
        {{CL_DEVICE_TYPE_CPU}, false},
        {{CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT, CL_DEVICE_TYPE_CPU}, false},
        {{CL_DEVICE_TYPE_GPU}, true},
        {{CL_DEVICE_TYPE_CPU, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT}, true},
        {{CL_DEVICE_TYPE_ACCELERATOR}, true},
        {{CL_DEVICE_TYPE_CUSTOM, CL_DEVICE_TYPE_CPU}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(denoiseOnOpenCL(c.types), c.opencl) << c.types.size();

    const std::vector<uint64_t> here = openCLDeviceTypes();
    ASSERT_FALSE(here.empty()) << "no OpenCL device (PoCL)";
    for (uint64_t t : here) ASSERT_NE(t & CL_DEVICE_TYPE_CPU, 0u);
    auto& manager = DenoiseContextsManager::instance();
    ASSERT_EQ(manager.contexts.size(), 1u);
    EXPECT_EQ(manager.getContext(0)->get_name(), "DenoiseContextCPU");
    EXPECT_THROW(manager.getContext(1), std::out_of_range);
    // Round robin over the one device.
    EXPECT_EQ(gipl::CLContextsManager::instance().getNextContext(), gipl::CLContextsManager::instance().getNextContext());
    const int w = 40, h = 20;
    std::vector<float> src(size_t(w) * h, 0.3f), dst(src.size(), 0.0f);
    ASSERT_TRUE(gw_denoise_gray(src.data(), src.data(), dst.data(), w, h, 0.5f));
    for (float v : dst) ASSERT_NEAR(v, 0.3f, 1e-5);
}

TEST(GWCLContext, DeviceChoiceAndBlocks) {
    EXPECT_EQ(GWCLSelectDevice({"NVIDIA Corporation", "Advanced Micro Devices, Inc. (AMD)"}), 1u);
    EXPECT_EQ(GWCLSelectDevice({"Intel(R) Corporation"}), 0u);
    EXPECT_EQ(GWCLSelectDevice({"AMD", "Intel", "NVIDIA", "Intel"}), 2u);
    GWCLContext& cl = GWCLContext::sharedContext();
    ASSERT_TRUE(cl.isVallidContext());
    EXPECT_FALSE(cl.runBlock({}));
    bool ran = false;
    EXPECT_TRUE(cl.runBlock([&](GWCLContext& c) {
        ran = true;
        EXPECT_GE(c.workGroupSize(), 64u);
        EXPECT_EQ(c.cachedKernelFromSource("box_blur_cl_source", "BoxColumns"),
                  c.cachedKernelFromSource("box_blur_cl_source", "BoxColumns"));
    }));
    EXPECT_TRUE(ran);
    // A block that calls runBlock again would wait for itself: it is refused, not deadlocked.
    EXPECT_FALSE(cl.runBlock([](GWCLContext& c) { c.runBlock([](GWCLContext&) {}); }));
}

// The mean of the (2 radius + 1)-pixel square over its part inside the image, summed slowly.
std::vector<float> squareMeans(const std::vector<float>& src, int w, int h, int radius) {
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                int count = 0;
                for (int r = std::max(0, y - radius); r <= std::min(h - 1, y + radius); ++r)
                    for (int q = std::max(0, x - radius); q <= std::min(w - 1, x + radius); ++q, ++count)
                        sum += src[(size_t(r) * w + q) * 4 + c];
                out[(size_t(y) * w + x) * 4 + c] = float(sum / count);
            }
    return out;
}

// Both directions, on OpenCL and on the CPU: radius 0 copies, a radius beyond the image
// averages it all, and an impulse spreads over its square only.
TEST(OpenCLBoxBlur, AveragesTheSquareInsideTheImageOnBothPaths) {
    EXPECT_EQ(box_blur_global_size(48), 64u);
    EXPECT_EQ(box_blur_global_size(49), 128u);
    struct Case {
        int w, h, radius;
    };
    for (const Case c : {Case{70, 33, 4}, Case{9, 41, 0}, Case{65, 12, 1}, Case{20, 14, 30}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r " + std::to_string(c.radius));
        const size_t n = size_t(c.w) * c.h * 4;
        const std::vector<float> src = randomPlane(n, unsigned(c.w + c.radius));
        const std::vector<float> want = squareMeans(src, c.w, c.h, c.radius);
        std::vector<float> cl(n, -1.0f), cpu(n, -1.0f);
        ASSERT_TRUE(box_blur_argbf_cl(src.data(), cl.data(), c.w, c.h, c.radius));
        box_blur_argbf_cpu(src.data(), cpu.data(), c.w, c.h, c.radius);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(cl[i], want[i], 1e-5) << i;
            ASSERT_NEAR(cpu[i], want[i], 1e-6) << i;
        }
    }
    const int w = 70, h = 33, radius = 4;
    std::vector<float> impulse(size_t(w) * h * 4, 0.0f), dst(impulse.size());
    impulse[(size_t(16) * w + 9) * 4 + 2] = 1.0f;
    ASSERT_TRUE(box_blur_argbf_cl(impulse.data(), dst.data(), w, h, radius));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = std::abs(x - 9) <= radius && std::abs(y - 16) <= radius;
            ASSERT_NEAR(dst[(size_t(y) * w + x) * 4 + 2], inside ? 1.0f / 81.0f : 0.0f, 1e-6) << x << "," << y;
        }
}

TEST(OpenCLBoxBlur, AFailedBuildLeavesTheDestinationUntouched) {
    GWCLContext own;
    ASSERT_TRUE(own.isVallidContext());
    own.sources()["box_blur_cl_source"] = "__kernel void BoxColumns( { }";
    std::vector<float> src(64 * 4, 0.5f), dst(64 * 4, -3.0f);
    EXPECT_FALSE(box_blur_argbf_cl_on(own, src.data(), dst.data(), 8, 8, 2));
    for (float v : dst) ASSERT_EQ(v, -3.0f);
}

// Without any OpenCL platform (the loader pointed at an empty vendor folder) everything falls
// back: the manager holds the CPU context, the engine context is invalid, the box blur leaves
// its destination alone. The loader reads its vendors once per process, so this runs in a
// child process.
TEST(OpenCLFallback, DISABLED_NoPlatformChild) {
    EXPECT_THROW(gipl::CLContextsManager::instance().getNextContext(), std::runtime_error);
    auto& manager = DenoiseContextsManager::instance();
    ASSERT_EQ(manager.contexts.size(), 1u);
    EXPECT_EQ(manager.contexts[0]->get_name(), "DenoiseContextCPU");
    const int w = 40, h = 20;
    std::vector<float> src(size_t(w) * h, 0.3f), dst(src.size(), 0.0f);
    ASSERT_TRUE(gw_denoise_gray(src.data(), src.data(), dst.data(), w, h, 0.5f));
    for (float v : dst) ASSERT_NEAR(v, 0.3f, 1e-5);
    EXPECT_FALSE(GWCLContext::sharedContext().isVallidContext());
    std::vector<float> argb(size_t(w) * h * 4, 0.5f), out(argb.size(), -2.0f);
    EXPECT_FALSE(box_blur_argbf_cl(argb.data(), out.data(), w, h, 3));
    for (float v : out) ASSERT_EQ(v, -2.0f);
    const float x = 3, y = 2;
    EXPECT_FALSE(patches_gcl(&x, &y, 1, 1, src.data(), w, h, 2, 3, out.data(), 1.0f));
    EXPECT_FALSE(precompute_BM2_gcl(&x, &y, 1, 1, src.data(), w, h, 8, 1, out.data(), out.data() + 64));
    for (float v : out) ASSERT_EQ(v, -2.0f);
    EXPECT_EQ(GWOpenCL::queue(), nullptr);
}

// The start builds the contexts on a worker thread at once, with no denoise asked for: the
// log says they are ready. In a fresh process, where nothing has built them yet.
TEST(DenoiseContextsStart, BuildsTheContextsBeforeAnyDenoise) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string log = testing::TempDir() + "gw_denoise_start_" + std::to_string(::getpid()) + ".log";
            gw::setLogOutputPath(log);
            gw::setLogEnabled(true);
            startDenoiseContextsManager();
            bool ready = false;
            for (int i = 0; i < 1200 && !ready; ++i) {
                std::ifstream in(log);
                std::stringstream text;
                text << in.rdbuf();
                ready = text.str().find("Denoise contexts ready: 1 (DenoiseContextCPU)") != std::string::npos;
                if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::remove(log.c_str());
            std::_Exit(ready ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The first device query starts the OpenCL runtime, whose compiler installs a signal stack
// of its own on the querying thread; the thread keeps the one it had, which the sanitizers
// free as the thread ends (they end the program when it was swapped). In a fresh process,
// where nothing has started the runtime yet.
TEST(OpenCLDevices, AThreadThatListsTheDevicesKeepsItsSignalStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool kept = false;
            std::thread worker([&] {
                stack_t before{}, after{};
                sigaltstack(nullptr, &before);
                gipl::listDevices();
                sigaltstack(nullptr, &after);
                kept = after.ss_sp == before.ss_sp && after.ss_size == before.ss_size &&
                       after.ss_flags == before.ss_flags;
            });
            worker.join();
            std::_Exit(kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OpenCLFallback, NoPlatformFallsBackToTheCpu) {
    const std::string empty = testing::TempDir() + "gw_no_icd_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + empty + "'").c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("OCL_ICD_VENDORS", empty.c_str(), 1);
        execl("/proc/self/exe", "denoise_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=OpenCLFallback.DISABLED_NoPlatformChild", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::system(("rmdir '" + empty + "'").c_str());
}

}  // namespace

namespace {

// The shared-context back end runs the CPU context's algorithm as kernels: the same groups,
// and the same pixels up to the order of float sums (1e-5).
TEST(OpenCLSharedContext, TileMatchesTheCpuContext) {
    DenoiseContextPtr gcl;
    ASSERT_NO_THROW(gcl = newDenoiseContextGCL());
    EXPECT_EQ(gcl->get_name(), "DenoiseContextGCL");
    const auto cpu = newDenoiseContextCPU();
    const int w = 46, h = 45;  // closing grid row and column one pixel after their predecessors
    const std::vector<float> tile = randomPlane(size_t(w) * h, 31);
    std::vector<float> results[2];
    std::vector<unsigned> groups[2];
    for (int i = 0; i < 2; ++i) {
        IDenoiseContext& c = i ? *gcl : *cpu;
        c.process(w - 32, h - 32, [&] {
            c.prepare_denoise(w, h);
            c.image = tile;
            c.blocks_match(0.03844675f);
            c.image = tile;
            c.apply_denoise(c.sigma, 30.0f);
            results[i] = c.image;
        });
    }
    ASSERT_EQ(results[1].size(), results[0].size());
    for (size_t i = 0; i < tile.size(); ++i) ASSERT_NEAR(results[1][i], results[0][i], 1e-5) << i;
}

TEST(OpenCLSharedContext, DenoisesAPhotoThroughTheDriver) {
    const Photo clean = loadCrop(kCoffeePath, 180, 60, 96, 64);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 99);
    const std::vector<float> guide = lumaPlane(noisy);
    Photo out = noisy;
    ASSERT_TRUE(denoiseARGB({newDenoiseContextGCL()}, noisy.argb.data(), guide.data(), out.argb.data(), out.width,
                            out.height, 0.08f));
    EXPECT_GE(psnr(clean, out), psnr(clean, noisy) + 3.0);
}

}  // namespace
