// The RAW decoder on a real Canon EOS 30D file, against LibRaw's own processing.
#include <libraw/libraw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/GWImage.h"
#include "image/raw/RawLoader.h"
#include "kernels/resample.h"

namespace {

using gw::raw::RawLoader;

const std::filesystem::path kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

bool haveCR2() { return std::filesystem::exists(kCR2); }

TEST(RawDecoder, DecodesTheCanonFile) {
    if (!haveCR2()) GTEST_SKIP() << "rawtran-doc not installed";
    auto image = gw::GWImage::imageWithPath(kCR2);
    ASSERT_TRUE(image);
    // LibRaw's visible size of the 30D; the file is not rotated.
    EXPECT_EQ(image->imageWidth(), 3522u);
    EXPECT_EQ(image->imageHeight(), 2348u);
    EXPECT_EQ(image->bytesPerRow(), 3522u * 16);
    EXPECT_TRUE(image->isRawImage());
    gw::cam_data_t cam = image->camData();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&cam);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof cam, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(gw::isNeutralCamData(cam));
    ASSERT_TRUE(image->rawPixels);
    // The uncorrected decode differs from the corrected pixels (normalisation stretches by
    // at least 256/255).
    const size_t n = size_t(image->imageWidth()) * image->imageHeight();
    double rawSum = 0, sum = 0;
    for (size_t i = 0; i < n; i += 97)
        rawSum += image->rawPixels.get()[i * 3 + 1] / 65535.0, sum += image->data()[i * 4 + 2];
    EXPECT_GT(sum, rawSum);
    EXPECT_GT(image->exifData().iso_speed, 0.0f);
    EXPECT_EQ(image->exportDepth(), 0);
    EXPECT_TRUE(image->type().empty());
}

// The exposure factor is the one that brings the normalised decode, reduced to the preview's
// size, closest to the preview. The preview is 512 pixels wide, so every estimate cell is one
// pixel and the least-squares factor has the closed form sum(p x d) / sum(d x d) over the
// pixels' largest channels. This photo's preview is darker than its normalised decode (the
// fit is below 1), so the error rises over the whole search interval [1, 2] and each bisection
// step keeps the lower half: midpoints 1.5, 1.25, ... until the interval is 1/128 < 0.01
// wide, whose midpoint 1 + 1/128 is the estimate. The identity record (1) does not pass.
TEST(RawDecoder, ExposureFactorFollowsTheLeastSquaresFitToThePreview) {
    if (!haveCR2()) GTEST_SKIP();
    auto image = gw::GWImage::imageWithPath(kCR2);
    ASSERT_TRUE(image && image->rawPixels);
    const int64_t w = int64_t(image->imageWidth()), h = int64_t(image->imageHeight());
    auto* copy = static_cast<float*>(std::malloc(size_t(w) * size_t(h) * 16));
    ASSERT_TRUE(copy);
    image->widenRawPixels(copy);
    auto normalised = gw::GWImage::initWithBuffer(copy, w, h);
    ASSERT_TRUE(normalised);
    normalised->normalizeImage();

    auto handle = RawLoader::loadDataFromPath(kCR2);
    ASSERT_TRUE(handle);
    uint64_t tw = 0, th = 0;
    gw::PixelBuffer preview;
    ASSERT_TRUE(RawLoader::extractThumbnailData(handle.get(), tw, th, preview, 512));
    ASSERT_EQ(tw, 512u);
    gw::PixelBuffer reduced(downsample_argb(normalised->data(), int(w), int(h), int(tw), int(th)));
    ASSERT_TRUE(reduced);
    auto largest = [](const float* p) { return double(std::max({p[1], p[2], p[3], 0.0f})); };
    double cross = 0, square = 0;
    for (size_t i = 0; i < size_t(tw) * size_t(th); ++i) {
        const double p = largest(preview.get() + i * 4), d = largest(reduced.get() + i * 4);
        cross += p * d;
        square += d * d;
    }
    ASSERT_GT(square, 0);
    ASSERT_LT(cross / square, 0.99);
    EXPECT_EQ(image->exposure.exposureM, 1.0f + 1.0f / 128.0f);
}

// The decoder keeps LibRaw's 16-bit samples and corrects from them in fused passes. The float
// path it replaces: the samples widened to a float image, then normalised, matched to the
// preview and reduced in its highlights, each a whole pass over the floats. Same pixels.
TEST(RawDecoder, CorrectionsFromTheSamplesEqualTheFloatPath) {
    if (!haveCR2()) GTEST_SKIP();
    auto image = gw::GWImage::imageWithPath(kCR2);
    ASSERT_TRUE(image && image->rawPixels);
    const int64_t w = int64_t(image->imageWidth()), h = int64_t(image->imageHeight());
    const size_t n = size_t(w) * size_t(h);
    auto* floats = static_cast<float*>(std::malloc(n * 16));
    ASSERT_TRUE(floats);
    image->widenRawPixels(floats);
    auto reference = gw::GWImage::initWithBuffer(floats, w, h);
    ASSERT_TRUE(reference);
    auto handle = RawLoader::loadDataFromPath(kCR2);
    ASSERT_TRUE(handle);
    uint64_t tw = 0, th = 0;
    gw::PixelBuffer preview;
    ASSERT_TRUE(RawLoader::extractThumbnailData(handle.get(), tw, th, preview, 512));
    // The same corrections reapplied in fewer passes (as the colour-temperature effect does).
    auto again = gw::GWImage::initWithBuffer(static_cast<float*>(std::malloc(n * 16)), w, h);
    ASSERT_TRUE(again && again->data());
    image->widenRawPixels(again->data());
    reference->normalizeImage();
    reference->exposureAutoCorrectWithData(reference->data(), int32_t(w), int32_t(h), preview.get(), tw, th);
    reference->highlightsReduce();
    EXPECT_EQ(image->exposure.exposureM, reference->exposure.exposureM);
    again->reapplyRawCorrections(reference->exposure);
    // Equal to the bit.
    EXPECT_EQ(std::memcmp(image->data(), reference->data(), n * 16), 0);
    EXPECT_EQ(std::memcmp(again->data(), reference->data(), n * 16), 0);
}

// The parallel forms of LibRaw's scaling, colour conversion and output copy against LibRaw's
// own loops: the same samples to the bit, at full size and at half size in every turn.
TEST(RawDecoder, ParallelLibRawLoopsGiveLibRawsOwnSamples) {
    if (!haveCR2()) GTEST_SKIP();
    struct Case {
        bool half;
        int flip;  // -1: the file's own
    };
    for (const Case& c : {Case{false, -1}, Case{true, 3}, Case{true, 5}, Case{true, 6}}) {
        SCOPED_TRACE(testing::Message() << "half " << c.half << ", flip " << c.flip);
        gw::RawSampleBuffer samples[2];
        uint64_t w[2] = {}, h[2] = {};
        for (int own = 0; own < 2; ++own) {
            auto handle = RawLoader::loadDataFromPath(kCR2);
            ASSERT_TRUE(handle);
            if (c.flip >= 0) RawLoader::setFlip(handle.get(), c.flip);
            RawLoader::setDecoderParameters(handle.get(), c.half);
            RawLoader::useLibRawLoops(handle.get(), own == 1);
            ASSERT_TRUE(RawLoader::extractData(handle.get(), w[own], h[own], samples[own]));
        }
        ASSERT_EQ(w[0], w[1]);
        ASSERT_EQ(h[0], h[1]);
        EXPECT_EQ(std::memcmp(samples[0].get(), samples[1].get(), gw::rawSampleBytes(size_t(w[0]) * size_t(h[0]))), 0);
    }
}

TEST(RawDecoder, EmbeddedPreviewIsReducedToThePreferredWidth) {
    if (!haveCR2()) GTEST_SKIP();
    auto handle = RawLoader::loadDataFromPath(kCR2);
    ASSERT_TRUE(handle);
    uint64_t w = 0, h = 0;
    gw::PixelBuffer thumb;
    ASSERT_TRUE(RawLoader::extractThumbnailData(handle.get(), w, h, thumb, 512));
    // The 30D's preview is 1728 x 1152.
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 1152u * 512 / 1728);
    auto again = RawLoader::loadDataFromPath(kCR2);
    uint64_t fw = 0, fh = 0;
    gw::PixelBuffer full;
    ASSERT_TRUE(RawLoader::extractThumbnailData(again.get(), fw, fh, full, 0));
    EXPECT_EQ(fw, 1728u);
    EXPECT_EQ(fh, 1152u);
}

// The decode keeps its progress callback for the progress step, which calls it at LibRaw's
// interpolation and highlight stages only; the decode itself reports nothing through it, and
// a later decode without a callback silences the step.
TEST(RawDecoder, ProgressStepCallsTheLastDecodesCallback) {
    if (!haveCR2()) GTEST_SKIP();
    std::vector<double> reported;
    const auto decode = [](const gw::GWImage::ProgressCallback& callback) {
        auto handle = RawLoader::loadDataFromPath(kCR2);
        if (!handle) return false;
        RawLoader::setDecoderParameters(handle.get(), /*halfSize=*/true);
        uint64_t w = 0, h = 0;
        gw::RawSampleBuffer samples;
        return RawLoader::extractData(handle.get(), w, h, samples, 0, callback);
    };
    ASSERT_TRUE(decode([&](double value) { reported.push_back(value); }));
    EXPECT_TRUE(reported.empty());
    for (int stage : {LIBRAW_PROGRESS_INTERPOLATE, LIBRAW_PROGRESS_HIGHLIGHTS, LIBRAW_PROGRESS_MEDIAN_FILTER,
                      LIBRAW_PROGRESS_CONVERT_RGB, LIBRAW_PROGRESS_START})
        gw::raw::GW_libraw_progressCallbackStep(stage);
    EXPECT_EQ(reported, (std::vector<double>{0.0, 0.0}));
    ASSERT_TRUE(decode({}));
    gw::raw::GW_libraw_progressCallbackStep(LIBRAW_PROGRESS_INTERPOLATE);
    EXPECT_EQ(reported.size(), 2u);
}

// Our decode with the highlight hook against LibRaw's own processing with the same
// parameters (highlight mode -1 without the hook runs no highlight step at all).
TEST(RawDecoder, MatchesLibRawAwayFromRecoveredHighlights) {
    if (!haveCR2()) GTEST_SKIP();
    auto handle = RawLoader::loadDataFromPath(kCR2);
    ASSERT_TRUE(handle);
    RawLoader::setDecoderParameters(handle.get(), /*halfSize=*/true);
    uint64_t w = 0, h = 0;
    gw::RawSampleBuffer ours;
    ASSERT_TRUE(RawLoader::extractData(handle.get(), w, h, ours));
    EXPECT_EQ(RawLoader::highlightStepRuns(handle.get()), 1);
    EXPECT_TRUE(RawLoader::highlightsFlagSet(handle.get()));

    libraw_data_t* ref = libraw_init(0);
    ASSERT_EQ(libraw_open_file(ref, kCR2.c_str()), 0);
    ref->params.output_bps = 16;
    ref->params.highlight = -1;
    ref->params.use_camera_wb = 1;
    ref->params.no_auto_bright = 1;
    ref->params.output_color = 4;
    ref->params.gamm[0] = 0.4166666567325592;
    ref->params.gamm[1] = 12.920000076293945;
    ref->params.half_size = 1;
    ASSERT_EQ(libraw_unpack(ref), 0);
    ASSERT_EQ(libraw_dcraw_process(ref), 0);
    EXPECT_FALSE(ref->progress_flags & LIBRAW_PROGRESS_HIGHLIGHTS);
    int err = 0;
    libraw_processed_image_t* mem = libraw_dcraw_make_mem_image(ref, &err);
    ASSERT_TRUE(mem);
    ASSERT_EQ(uint64_t(mem->width), w);
    ASSERT_EQ(uint64_t(mem->height), h);
    const auto* samples = reinterpret_cast<const uint16_t*>(mem->data);

    // Away from highlights the step only rounds camera values by at most one unit, which the
    // output curve (slope at most 12.92) turns into at most 13 units of the 16-bit output.
    double awaySum = 0, allSum = 0;
    size_t away = 0, changed = 0;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        float refMax = 0, oursMax = 0, diff = 0;
        for (int c = 0; c < 3; ++c) {
            const float r = float(samples[i * 3 + size_t(c)]) / 65535.0f;
            const float o = float(ours.get()[i * 3 + size_t(c)]) / 65535.0f;
            refMax = std::max(refMax, r);
            oursMax = std::max(oursMax, o);
            diff += std::fabs(r - o) / 3.0f;
        }
        allSum += diff;
        changed += diff > 20.0f / 65535.0f;
        if (refMax < 0.6f && oursMax < 0.6f) {
            awaySum += diff;
            ++away;
        }
    }
    libraw_dcraw_clear_mem(mem);
    libraw_close(ref);
    ASSERT_GT(away, n / 2);
    EXPECT_LT(awaySum / double(away), 1.0 / 65535.0);
    EXPECT_LT(allSum / double(n), 5e-3);
    // Only the (few) recovered highlight pixels change by more than rounding.
    EXPECT_LT(changed, n / 10);
    RecordProperty("mean_abs_diff_away", std::to_string(awaySum / double(away)));
    RecordProperty("mean_abs_diff_all", std::to_string(allSum / double(n)));
}

TEST(RawDecoder, DecodesRawBytesInMemory) {
    if (!haveCR2()) GTEST_SKIP();
    auto image = gw::GWImage::imageWithData(fixtures::readBytes(kCR2));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isRawImage());
    EXPECT_EQ(image->imageWidth(), 3522u);
    EXPECT_EQ(image->imageHeight(), 2348u);
    EXPECT_TRUE(image->rawPixels);
}

TEST(RawDecoder, RawWithoutPreviewGetsTheIdentityExposure) {
    // A small CR2 without a preview takes the RAW path.
    fixtures::TempDir dir;
    fixtures::writeCR2(dir / "synthetic.cr2", fixtures::CR2Options{});
    auto image = gw::GWImage::imageWithPath(dir / "synthetic.cr2");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 64u);
    EXPECT_EQ(image->imageHeight(), 48u);
    EXPECT_TRUE(image->isRawImage());
    EXPECT_TRUE(image->rawPixels);
    EXPECT_FALSE(gw::isNeutralCamData(image->camData()));
    // Reapplying the stored estimate later must not turn the image black.
    EXPECT_EQ(image->exposure.exposureM, 1.0f);
}

TEST(RawDecoder, PreviewTurnsByFlipCode) {
    // A 3 x 2 preview (w = 3, h = 2): where the sample at row 0, column 0 and at row 1,
    // column 2 go.
    struct Case {
        int flip;
        size_t r0, c0, r1, c1;
        bool exchanged;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 2, false}, {3, 1, 2, 0, 0, false}, {5, 2, 0, 0, 1, true},
        {6, 0, 1, 2, 0, true},  {1, 0, 0, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip);
        size_t r = 0, col = 0;
        gw::raw::flipDestination(c.flip, 0, 0, 3, 2, r, col);
        EXPECT_EQ(r, c.r0);
        EXPECT_EQ(col, c.c0);
        gw::raw::flipDestination(c.flip, 1, 2, 3, 2, r, col);
        EXPECT_EQ(r, c.r1);
        EXPECT_EQ(col, c.c1);
        EXPECT_EQ(gw::raw::flipExchangesSize(c.flip), c.exchanged);
    }
}

TEST(RawDecoder, NonRawInputGivesNoHandle) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir / "notes.cr2", std::vector<uint8_t>(4000, 'x'));
    std::vector<uint8_t> gray(16 * 16, 100);
    fixtures::writeJPEG(dir / "photo.jpg", 16, 16, 1, gray);
    EXPECT_FALSE(RawLoader::loadDataFromPath(dir / "notes.cr2"));
    EXPECT_FALSE(RawLoader::loadDataFromPath(dir / "photo.jpg"));
    EXPECT_FALSE(RawLoader::loadDataFromPath(dir / "missing.cr2"));
    const auto bytes = fixtures::readBytes(dir / "photo.jpg");
    EXPECT_FALSE(RawLoader::loadDataFromData(bytes.data(), bytes.size()));
    EXPECT_FALSE(RawLoader::loadDataFromData(nullptr, 0));
}

// Damaged copies of the real file: the decoder reports failure, never crashes.
TEST(RawDecoder, TruncatedAndCorruptFilesFail) {
    if (!haveCR2()) GTEST_SKIP();
    const auto whole = fixtures::readBytes(kCR2);
    struct Case {
        const char* name;
        size_t keep;          // bytes kept from the start
        size_t zeroFrom = 0;  // then this range zeroed
        size_t zeroLength = 0;
    };
    const Case cases[] = {
        {"empty", 0},
        {"header only", 16},
        {"first kilobyte", 1024},
        {"first 64 KB", 65536},
        {"half", whole.size() / 2},
        {"all but the last 4 KB", whole.size() - 4096},
        {"directories zeroed", whole.size(), 8, 4096},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + ptrdiff_t(c.keep));
        if (c.zeroLength) std::fill_n(bytes.begin() + ptrdiff_t(c.zeroFrom), c.zeroLength, 0);
        const auto path = dir / "cut.CR2";
        fixtures::writeBytes(path, bytes);
        EXPECT_FALSE(gw::GWImage::halfSizeImageWithPath(path));
        EXPECT_FALSE(gw::GWImage::imageWithData(bytes));
    }
}

}  // namespace
