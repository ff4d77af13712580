// The convolution toolkit and the alternating-projections demosaic, against hand-computed
// boundary values and the invariants of the wavelet pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "effects/rawdenoise/GWCFAHelper.h"
#include "effects/rawdenoise/gunturk_demosaic.h"
#include "image/GWImage.h"
#include "platform/log.h"

// The sanitizer's allocator answers null for a size no memory holds, as the system's does,
// instead of ending the program: the failure paths below need that answer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace gw;

// The log's lines written while body runs.
template <class Body>
std::string logDuring(const std::string& name, Body body) {
    const std::string path = ::testing::TempDir() + name;
    std::remove(path.c_str());
    setLogOutputPath(path);
    setLogEnabled(true);
    body();
    setLogOutputPath("");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Allocation failures come back as null (0 from the demosaic) with the
// message in the log; a failed reallocation frees the old block (the leak checker sees it);
// the clock reads the wall clock in milliseconds.
TEST(CfaHelpers, FailuresAreReportedInTheLogAndComeBackAsNull) {
    const size_t impossible = SIZE_MAX / 2;
    void* block = nullptr;
    std::string log = logDuring("cfa_malloc.log", [&] { block = cfa::MallocWithErrorMessage(impossible); });
    EXPECT_EQ(block, nullptr);
    EXPECT_NE(log.find("Memory allocation of " + std::to_string(impossible) + " bytes failed."), std::string::npos);

    void* small = cfa::MallocWithErrorMessage(16);
    ASSERT_NE(small, nullptr);
    small = cfa::ReallocWithErrorMessage(small, 64);
    ASSERT_NE(small, nullptr);
    log = logDuring("cfa_realloc.log", [&] { small = cfa::ReallocWithErrorMessage(small, impossible); });
    EXPECT_EQ(small, nullptr);
    EXPECT_NE(log.find("Memory reallocation of " + std::to_string(impossible) + " bytes failed."), std::string::npos);

    log = logDuring("cfa_message.log", [] { cfa::ErrorMessage("%s of %d\n", "plain text", 7); });
    EXPECT_NE(log.find("plain text of 7"), std::string::npos);

    // 2^60 samples a plane: the first work plane already fails, the image is not read.
    float untouched[3] = {1, 2, 3};
    int result = -1;
    log = logDuring("cfa_demosaic.log", [&] { result = GunturkDemosaic(untouched, 1 << 30, 1 << 30, 0, 0, 1); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(log.find("Memory allocation of " + std::to_string((size_t(1) << 60) * sizeof(float)) + " bytes failed."),
              std::string::npos);
    EXPECT_EQ(untouched[0], 1);

    log = logDuring("cfa_extension.log", [] { EXPECT_EQ(GetBoundaryExt("mirror"), nullptr); });
    EXPECT_NE(log.find("Unknown boundary extension \"mirror\"."), std::string::npos);

    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const uint64_t clock = cfa::Clock();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(clock, uint64_t(before));
    EXPECT_LE(clock, uint64_t(after));
}

TEST(GunturkToolkit, BoundaryExtensionsByName) {
    const float x[] = {1, 2, 4, 8};  // N = 4
    struct Case {
        const char* name;
        int n;
        float value;
    };
    const Case cases[] = {
        {"zpd", -1, 0},     {"zero", 4, 0},      {"sp0", -3, 1},       {"const", 9, 8},
        {"sp1", -2, -1},    {"linear", 5, 16},   {"per", -1, 8},       {"periodic", 6, 4},
        {"symh", -1, 1},    {"sym", 4, 8},       {"hsym", -2, 2},      {"symw", -1, 2},
        {"wsym", 4, 4},     {"symw", 7, 2},      {"asymh", -1, 0},
        {"asymw", -1, 0},   {"wasym", 4, 12},    {"symh", 2, 4},
    };
    // symw repeats with period 2N - 2 = 6, so 7 reads x(1); asymh at -1: 3 x0 - x1 - x0 = 0;
    // asymw at -1: 2 x0 - x1 = 0, at N: 2 x3 - x2 = 12.
    for (const auto& c : cases) {
        boundaryext ext = GetBoundaryExt(c.name);
        ASSERT_NE(ext, nullptr) << c.name;
        EXPECT_FLOAT_EQ(ext(x, 1, 4, c.n), c.value) << c.name << " at " << c.n;
    }
    EXPECT_EQ(GetBoundaryExt("mirror"), nullptr);
    // Strided samples: x = 1, 4 inside, the strided ends outside.
    EXPECT_FLOAT_EQ(ConstantExtension(x, 2, 2, 1), 4);
    EXPECT_FLOAT_EQ(ConstantExtension(x, 2, 2, -5), 1);
    EXPECT_FLOAT_EQ(ConstantExtension(x, 2, 2, 3), 4);
    // Antisymmetric drift: one period beyond adds the drift, so the extension of a ramp is the ramp.
    const float ramp[] = {0, 1, 2, 3, 4};
    for (int n = -12; n < 17; ++n) {
        EXPECT_FLOAT_EQ(AsymwExtension(ramp, 1, 5, n), float(n)) << n;
        EXPECT_FLOAT_EQ(LinearExtension(ramp, 1, 5, n), float(n)) << n;
    }
    const float single = 5;
    for (auto ext : {LinearExtension, AsymhExtension, AsymwExtension, SymwExtension, SymhExtension})
        EXPECT_FLOAT_EQ(ext(&single, 1, 1, 3), 5);
}

TEST(GunturkToolkit, FiltersAndConvolution) {
    filter g = GaussianFilter(3, 1.2);
    ASSERT_FALSE(IsNullFilter(g));
    float sum = 0;
    for (int i = 0; i < g.length; ++i) sum += g.coefficients[i];
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(g.coefficients[2], g.coefficients[4]);
    FreeFilter(&g);
    filter impulse = GaussianFilter(2, 0);
    EXPECT_EQ(impulse.coefficients[2], 1.0f);
    EXPECT_EQ(impulse.coefficients[0], 0.0f);
    FreeFilter(&impulse);
    EXPECT_TRUE(IsNullFilter(AllocFilter(0, 0)));

    // y(n) = sum h(k) x(n - k) with h(0) = 1, h(1) = -1: a backward difference; x(-1) from the
    // constant extension.
    float h[] = {1, -1};
    const float x[] = {3, 5, 9, 10};
    float y[4];
    SampledConv1D(y, 1, x, 1, MakeFilter(h, 0, 2), ConstantExtension, 4, 0, 1, 3);
    const float expected[] = {0, 2, 4, 1};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(y[i], expected[i]) << i;
    // Every second sample.
    float every[2];
    SampledConv1D(every, 1, x, 1, MakeFilter(h, 0, 2), ConstantExtension, 4, 1, 2, 3);
    EXPECT_FLOAT_EQ(every[0], 2);
    EXPECT_FLOAT_EQ(every[1], 1);
}

// The synthesis pair undoes the analysis pair: (g0 * h0 + g1 * h1) is the unit impulse, so
// transforming an image with itself as both sources and inverting gives it back.
TEST(GunturkToolkit, WaveletPairReconstructs) {
    const int w = 13, h = 9;
    std::vector<float> src(size_t(w * h)), ll(src.size()), lh(src.size()), hl(src.size()), hh(src.size()),
        temp(src.size()), buffer(src.size()), back(src.size());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 1);
    for (float& v : src) v = u(rng);
    float h0[] = {0.25f, 0.5f, 0.25f}, h1[] = {0.25f, -0.5f, 0.25f};
    float g0[] = {-0.125f, 0.25f, 0.75f, 0.25f, -0.125f}, g1[] = {0.125f, 0.25f, -0.75f, 0.25f, 0.125f};
    WaveletTransform(ll.data(), lh.data(), hl.data(), hh.data(), buffer.data(), src.data(), src.data(), 1, w, w, h,
                     MakeFilter(h0, -1, 3), MakeFilter(h1, -1, 3));
    InverseWaveletTransform(back.data(), temp.data(), buffer.data(), 1, w, ll.data(), lh.data(), hl.data(), hh.data(),
                            w, h, MakeFilter(g0, -2, 5), MakeFilter(g1, -2, 5));
    // Inside, 3 pixels from the edges, the borders play no part.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) EXPECT_NEAR(back[size_t(y * w + x)], src[size_t(y * w + x)], 1e-5) << x << "," << y;
}

// A flat colour is kept by the demosaic (low bands keep it, detail bands are zero); with no
// iterations only green at red and blue sites may change.
TEST(GunturkToolkit, DemosaicKeepsFlatColourAndTouchesOnlyGreenWithoutIterations) {
    const int w = 10, h = 8;
    const size_t n = size_t(w * h);
    std::vector<float> image(3 * n);
    for (size_t i = 0; i < n; ++i) image[i] = 0.7f, image[n + i] = 0.4f, image[2 * n + i] = 0.2f;
    ASSERT_EQ(GunturkDemosaic(image.data(), w, h, 0, 0, 3), 1);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(image[i], 0.7f, 1e-5);
        EXPECT_NEAR(image[n + i], 0.4f, 1e-5);
        EXPECT_NEAR(image[2 * n + i], 0.2f, 1e-5);
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    for (float& v : image) v = u(rng);
    const std::vector<float> before = image;
    ASSERT_EQ(GunturkDemosaic(image.data(), w, h, 1, 0, 0), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            EXPECT_EQ(image[i], before[i]);
            EXPECT_EQ(image[2 * n + i], before[2 * n + i]);
            if (((x + y + 1) & 1) != 0) {
                EXPECT_EQ(image[n + i], before[n + i]) << "green site " << x << "," << y;
            }
        }
}

// One iteration sets red and blue to their own low band with green's detail bands, by a slow
// reference of the analysis and synthesis filters away from the borders, and then puts back
// the measured red and blue. Green is what the steps before the iterations left.
TEST(GunturkToolkit, IterationTakesTheColourLowBandAndGreensDetail) {
    const int w = 16, h = 14, redX = 1, redY = 0;
    const size_t n = size_t(w * h);
    std::vector<float> input(3 * n);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    for (float& v : input) v = u(rng);
    std::vector<float> greenOnly = input, once = input;
    ASSERT_EQ(GunturkDemosaic(greenOnly.data(), w, h, redX, redY, 0), 1);
    ASSERT_EQ(GunturkDemosaic(once.data(), w, h, redX, redY, 1), 1);
    const float* green = greenOnly.data() + n;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(once[n + i], green[i]) << i;

    const double h0[] = {0.25, 0.5, 0.25}, h1[] = {0.25, -0.5, 0.25};
    const double g0[] = {-0.125, 0.25, 0.75, 0.25, -0.125}, g1[] = {0.125, 0.25, -0.75, 0.25, 0.125};
    // band(x, y) = sum fx[i] fy[j] src(x + 1 - i, y + 1 - j); then the synthesis filters with offset 2.
    auto band = [&](const float* src, const double* fx, const double* fy, int x, int y) {
        double sum = 0;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) sum += fx[i] * fy[j] * src[size_t((y + 1 - j) * w + (x + 1 - i))];
        return sum;
    };
    auto synthesis = [&](const float* src, const double* fx, const double* fy, const double* gx, const double* gy,
                         int x, int y) {
        double sum = 0;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) sum += gx[i] * gy[j] * band(src, fx, fy, x + 2 - i, y + 2 - j);
        return sum;
    };
    for (int c : {0, 2}) {
        SCOPED_TRACE(c);
        const float* colour = input.data() + size_t(c) * n;
        for (int y = 3; y < h - 3; ++y)
            for (int x = 3; x < w - 3; ++x) {
                const bool measured = ((x + y + redX + redY) & 1) == 0 && (((y - redY) & 1) == 0) == (c == 0);
                const double expected = measured ? double(colour[size_t(y * w + x)])
                                                 : synthesis(colour, h0, h0, g0, g0, x, y) +
                                                       synthesis(green, h1, h0, g1, g0, x, y) +
                                                       synthesis(green, h0, h1, g0, g1, x, y) +
                                                       synthesis(green, h1, h1, g1, g1, x, y);
                ASSERT_NEAR(once[size_t(c) * n + size_t(y * w + x)], expected, 1e-5) << x << "," << y;
            }
    }
}

// RGGB mosaics of real photos with edges and texture. The input's values at the measured
// sites are restored exactly. On photos whose colour planes share their detail (coffee, cat,
// motorcycle) the refinement raises the PSNR (R, G, B, a 4-pixel border left out) of the
// Hamilton-Adams estimate it starts from; rocket and retina, whose colours are less alike than
// green's detail says, are kept for the restored samples only.
TEST(GunturkToolkit, RefinementOfARealMosaicKeepsTheSamplesAndGainsOnAlikeColours) {
    const std::string dir = "/usr/lib/python3/dist-packages/skimage/data/";
    const struct {
        const char* name;
        bool gains;
    } photos[] = {{"coffee.png", true}, {"chelsea.png", true}, {"motorcycle_left.png", true},
                  {"rocket.jpg", false}, {"retina.jpg", false}};
    for (const auto& photoCase : photos) {
        SCOPED_TRACE(photoCase.name);
        if (!std::filesystem::exists(dir + photoCase.name)) GTEST_SKIP() << "python3-skimage not installed";
        auto photo = GWImage::imageWithPath(dir + photoCase.name);
        ASSERT_TRUE(photo);
        const int w = int(photo->imageWidth()), h = int(photo->imageHeight());
        const size_t n = size_t(w) * size_t(h);
        std::vector<float> clean(3 * n), cfa(n);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) clean[size_t(c) * n + i] = photo->data()[i * 4 + 1 + size_t(c)];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const int c = ((x + y) & 1) ? 1 : ((y & 1) == 0 ? 0 : 2);
                cfa[i] = clean[size_t(c) * n + i];
            }
        auto psnr = [&](const std::vector<float>& img) {
            double sum = 0;
            size_t count = 0;
            for (int c = 0; c < 3; ++c)
                for (int y = 4; y < h - 4; ++y)
                    for (int x = 4; x < w - 4; ++x) {
                        const size_t i = size_t(c) * n + size_t(y) * w + x;
                        sum += (double(img[i]) - clean[i]) * (double(img[i]) - clean[i]);
                        ++count;
                    }
            return 10 * std::log10(double(count) / sum);
        };
        std::vector<float> ha(3 * n);
        ASSERT_EQ(HamiltonAdamsDemosaic(ha.data(), cfa.data(), w, h, 0, 0), 1);
        const double before = psnr(ha);
        for (int iterations : {1, 4}) {
            SCOPED_TRACE(iterations);
            std::vector<float> refined = ha;
            ASSERT_EQ(GunturkDemosaic(refined.data(), w, h, 0, 0, iterations), 1);
            const double after = psnr(refined);
            if (photoCase.gains) {
                EXPECT_GT(after, before);
            }
            size_t changedSamples = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const int c = ((x + y) & 1) ? 1 : ((y & 1) == 0 ? 0 : 2);
                    changedSamples += refined[size_t(c) * n + i] != ha[size_t(c) * n + i];
                }
            EXPECT_EQ(changedSamples, 0u);
        }
    }
}

}  // namespace
