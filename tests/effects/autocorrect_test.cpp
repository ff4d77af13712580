// Auto correct group: levels from the thumbnail's extremes, and the automatic exposure.
#include "effects_test_support.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "effects/archive/GWAreaEffects.h"
#include "effects/autocorrect/GWAutoCorrectGroup.h"
#include "platform/log.h"

namespace fxtest {
namespace {

// Pixels are four floats with alpha first, so the colour channels are p[1] to p[3]. The weights
// add up to 1, so a grey pixel returns its own level.
float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
// The weights of cb, and likewise those of cr, add up to 0: grey gives 0, and adding the same
// amount to R, G and B changes neither. That is why these two can show whether a stretch touched
// luma alone.
float cb(const float* p) { return -0.169f * p[1] - 0.331f * p[2] + 0.5f * p[3]; }
float cr(const float* p) { return 0.5f * p[1] - 0.419f * p[2] - 0.081f * p[3]; }

class AutoCorrectTest : public ::testing::Test {
protected:
    void SetUp() override {
        group = makeGroup("GWAutoCorrectGroup");
        levels = effectIn<GWAutoCorrectEffect>(group);
        // A low-contrast, slightly coloured ramp: luma 0.2 .. 0.8 along x.
        ramp = makeImage(120, 40, [](int x, int, float* p) {
            // The channel offsets shift luma by 0.299 x 0.02 - 0.114 x 0.03, about 0.0026, so it
            // runs from about 0.203 to 0.803. They also give R, G and B different extremes and the
            // ramp a small constant chroma.
            const float v = 0.2f + 0.6f * x / 119.0f;
            p[0] = 1.0f, p[1] = v + 0.02f, p[2] = v, p[3] = v - 0.03f;
        });
        configure(preprocessor, ramp);
    }
    GWGroupPtr group;
    std::shared_ptr<GWAutoCorrectEffect> levels;
    GWImagePtr ramp;
    GWPreprocessor preprocessor;
};

TEST_F(AutoCorrectTest, FullLumaStretchesTheRampToTheFullRangeKeepingChroma) {
    setValue(group, "GWAutoCorrectEffect_luma", 100);
    // The last argument is the image the extremes are measured on; here it has the same pixels as
    // the one being processed.
    auto out = runInPlace(*levels, ramp, preprocessor, ramp->copy());
    float lo = 10, hi = -10;
    for (size_t i = 0; i < 120 * 40; ++i) {
        const float* s = ramp->data() + i * 4;
        const float* o = out->data() + i * 4;
        lo = std::min(lo, luma(o)), hi = std::max(hi, luma(o));
        // The tolerance covers the rounded coefficients: going to chroma and back multiplies Cb by
        // about 0.99986 and mixes in about -0.0006 Cr, so the match is close but not exact.
        EXPECT_NEAR(cb(o), cb(s), 2e-3f);
        EXPECT_NEAR(cr(o), cr(s), 2e-3f);
        EXPECT_EQ(o[0], 1.0f);
    }
    // 8-bit analysis: the extremes are known to 1/255.
    EXPECT_NEAR(lo, 0.0f, 0.01f);
    EXPECT_NEAR(hi, 1.0f, 0.01f);
}

// Every pixel against the stretch written out one pixel at a time in the test, to the bit
// (eight pixels share the lanes of a row, the rest go one by one): rows of 37 pixels, samples
// outside 0..1, alpha kept, in place and into another image.
TEST_F(AutoCorrectTest, EveryPixelFollowsTheStretchFormulas) {
    // 37 is prime, so each channel's multiplier takes a row through all 37 steps once. Every row
    // therefore holds red from -0.1 to 1.1, and its width of 4 x 8 + 5 leaves five pixels after
    // the groups of eight.
    auto photo = makeImage(37, 5, [](int x, int y, float* p) {
        p[0] = 0.25f + 0.01f * float(x);
        p[1] = -0.1f + 1.2f * float((x * 7 + y * 3) % 37) / 36.0f;
        p[2] = float((x * 5 + y) % 37) / 36.0f;
        p[3] = 0.05f + 0.9f * float((x + y * 11) % 37) / 36.0f;
    });
    // Measured on the ramp, the same image processImage gets as its analysis below, so the
    // expected values and the effect start from the same extremes.
    const auto x = GWAutoCorrectEffect::measureExtremes(ramp->data(), 120, 40);
    for (float luma : {100.0f, 37.0f})
        for (bool inPlace : {true, false}) {
            SCOPED_TRACE(testing::Message() << "luma " << luma << (inPlace ? " in place" : " into another image"));
            setValue(group, "GWAutoCorrectEffect_luma", luma);
            // A fresh copy for each pass, because the in-place run overwrites it while photo must
            // stay the source of the expected values.
            auto work = photo->copy();
            // The separate target starts with alpha 0.5, unlike the source's 0.25 to 0.61, to show
            // that the effect writes colour and leaves the target's alpha as it was.
            auto out = inPlace ? work : makeImage(37, 5, [](int, int, float* p) { p[0] = 0.5f; });
            levels->processImage(work, out, ramp, preprocessor);
            const float aL = levels->amountLuma(), aC = levels->amountColor(), e = 0.00001f;
            auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
            // Adding e keeps the divisor above 0 when maximum and minimum coincide. The same e in
            // the numerator makes a sample at the maximum exactly 1, while one at the minimum
            // gives e / sL, just above 0.
            const float sL = unit(x.maxL - x.minL) + e, sR = unit(x.maxR - x.minR) + e;
            const float sG = unit(x.maxG - x.minG) + e, sB = unit(x.maxB - x.minB) + e;
            for (size_t i = 0; i < 37 * 5; ++i) {
                const float* s = photo->data() + i * 4;
                const float R = s[1], G = s[2], B = s[3];
                const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
                const float Cb = -0.169f * R - 0.331f * G + 0.5f * B;
                const float Cr = 0.5f * R - 0.419f * G - 0.081f * B;
                const float Yn = (unit(Y - x.minL) + e) / sL;
                const float R1 = Yn + 1.402f * Cr, G1 = Yn - 0.344f * Cb - 0.714f * Cr, B1 = Yn + 1.772f * Cb;
                const float stretched[3] = {(unit(R - x.minR) + e) / sR, (unit(G - x.minG) + e) / sG,
                                            (unit(B - x.minB) + e) / sB};
                const float plain[3] = {R, G, B}, luma1[3] = {R1, G1, B1};
                const float* o = out->data() + i * 4;
                EXPECT_EQ(o[0], inPlace ? s[0] : 0.5f) << i;
                for (size_t c = 0; c < 3; ++c) {
                    const float X = plain[c];
                    // A mean of the two partly stretched values, each weighted by its own amount.
                    // With aC = 0, aL = 0.5, X = 0.2 and a luma result of 0, it is (0.1 x 0.5 + e)
                    // / (0.5 + e), about 0.1.
                    const float expected = ((X + (stretched[c] - X) * aC) * aC + (X + (luma1[c] - X) * aL) * aL + e) /
                                           (aL + aC + e);
                    // Exact equality holds only while both sides do the same float operations in
                    // the same order; regrouping a term here or in the effect can change the last
                    // bit.
                    EXPECT_EQ(o[1 + c], expected) << i << " " << c;
                }
            }
        }
}

TEST_F(AutoCorrectTest, HalfLumaMovesHalfWay) {
    setValue(group, "GWAutoCorrectEffect_luma", 100);
    auto full = runInPlace(*levels, ramp, preprocessor, ramp->copy());
    setValue(group, "GWAutoCorrectEffect_luma", 50);
    auto half = runInPlace(*levels, ramp, preprocessor, ramp->copy());
    // A step of 7 over four floats per pixel visits the channels in the order 0, 3, 2, 1, so every
    // channel gets sampled; index 0 is alpha and is skipped.
    for (size_t i = 0; i < floatCount(*ramp); i += 7) {
        if (i % 4 == 0) continue;
        // X' = (X + (X1 - X) aL + e) / (aL + e) with X1 the full stretch.
        const float X = ramp->data()[i], X1 = full->data()[i];
        EXPECT_NEAR(half->data()[i], X + (X1 - X) * 0.5f, 1e-4f);
    }
}

TEST_F(AutoCorrectTest, CasesThatLeaveTheImageUnchanged) {
    struct Case {
        const char* what;
        float luma, color;
        GWImagePtr analysis;
    };
    const Case cases[] = {
        {"flat grey analysis", 100, 0, makeFlat(30, 30, 1, 0.4f, 0.4f, 0.4f)},
        {"only Color changed", 0, 60, ramp->copy()},
        {"analysis thinner than the median", 100, 0, makeFlat(2, 1, 1, 0.5f, 0.5f, 0.5f)},
    };
    for (const auto& c : cases) {
        setValue(group, "GWAutoCorrectEffect_luma", c.luma);
        setValue(group, "GWAutoCorrectEffect_color", c.color);
        // The effect must count as changed, so that the untouched pixels come from how it handles
        // the case and not from sliders at their defaults.
        EXPECT_TRUE(levels->hasChangedValues()) << c.what;
        // Holds for Color at 60 too: that slider marks the effect as changed but gives no colour
        // amount. If the luma amount is 0 as well, the weighted mean would be e / e = 1 for every
        // channel, so that case cannot go through it.
        EXPECT_EQ(levels->amountColor(), 0.0f);
        EXPECT_EQ(pixels(*runInPlace(*levels, ramp, preprocessor, c.analysis)), pixels(*ramp)) << c.what;
    }
}

TEST_F(AutoCorrectTest, ExtremesComeFromAMedianFilteredPointSample) {
    // One hot pixel is removed by the median.
    auto speck = makeFlat(1000, 300, 1, 0.3f, 0.3f, 0.3f);
    float* hot = speck->data() + (150 * 1000 + 500) * 4;
    hot[1] = hot[2] = hot[3] = 1.0f;
    auto x = GWAutoCorrectEffect::measureExtremes(speck->data(), 1000, 300);
    // Rounding instead of truncating 76.5 would give 77, off by 1/255 or about 0.004, far beyond
    // the tolerance.
    EXPECT_NEAR(x.maxL, 76 / 255.0f, 1e-6f);  // trunc(0.3 x 255) = 76
    EXPECT_NEAR(x.minR, 76 / 255.0f, 1e-6f);
}

// A file that cannot be opened yields an empty string, which loggedValue then reports as NAN.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes the last occurrence of the key, so the latest logged value counts. A missing key gives NAN
// for the caller to assert on, but a key with no number after it makes std::stof throw.
float loggedValue(const std::string& log, const std::string& key) {
    const size_t at = log.rfind(key);
    return at == std::string::npos ? NAN : std::stof(log.substr(at + key.size()));
}

TEST_F(AutoCorrectTest, AutoToneNeverExceedsTheTrustedMaximum) {
    const std::string logPath = ::testing::TempDir() + "autotone.log";
    // Without this, lines left by an earlier run could satisfy the search even if this run logged
    // nothing.
    std::remove(logPath.c_str());
    setLogOutputPath(logPath);
    setLogEnabled(true);
    auto dark = makeImage(160, 120, [](int x, int y, float* p) {
        // Squares of 20 pixels alternate between 0.02 and 0.27, with up to 0.1 added along x, so
        // the brightest channel stays at or below 0.37 and leaves room to brighten.
        const float v = 0.02f + 0.25f * ((x / 20 + y / 20) % 2) + 0.1f * x / 159.0f;
        p[0] = 1, p[1] = v, p[2] = v * 0.9f, p[3] = v * 0.8f;
    });
    GWPreprocessor pre;
    configure(pre, dark);
    auto effect = effectIn<GWAutoExposureCorrectEffect>(group);
    setValue(group, "GWAutoExposureCorrectEffect_Amount", 100);
    auto out = runInPlace(*effect, dark, pre, dark->copy());
    setLogOutputPath("");
    const std::string log = readFile(logPath);
    const float m = loggedValue(log, "amountMaxTrusted: ");
    const float amount = loggedValue(log, "smartToneAmount: ");
    ASSERT_FALSE(std::isnan(m));
    ASSERT_FALSE(std::isnan(amount));
    EXPECT_LE(amount, m);
    EXPECT_NE(log.find("AutoExposure: "), std::string::npos);
    double before = 0, after = 0;
    for (size_t i = 0; i < 160 * 120; ++i) before += luma(dark->data() + i * 4), after += luma(out->data() + i * 4);
    // Brightening is demanded only once the logged amount exceeds 0.01; a smaller one may change
    // too little to compare.
    if (amount > 0.01f) {
        EXPECT_GT(after, before);
    }
}


// The histogram auto exposure logs the smallest and largest gain of each pixel's brightest
// channel, (max(R, G, B) out + 0.00001) / (max(R, G, B) in + 0.00001), over the whole image.
TEST_F(AutoCorrectTest, AutoHistLogsTheRangeOfTheBrightestChannelsGain) {
    auto dark = makeImage(96, 64, [](int x, int y, float* p) {
        // Three levels, 0.03, 0.18 and 0.33, plus up to 0.1 along x. Green carries v unscaled and
        // is the brightest input channel everywhere.
        const float v = 0.03f + 0.3f * float((x / 12 + y / 16) % 3) / 2.0f + 0.1f * float(x) / 95.0f;
        p[0] = 1, p[1] = v * 0.7f, p[2] = v, p[3] = v * 0.85f;
    });
    GWPreprocessor pre;
    configure(pre, dark);
    auto effect = std::make_shared<GWAutoHistCorrectEffect>();
    effect->parameterWithIdentifier("GWAutoHistCorrectEffect_Amount")->setValue(100);
    const std::string logPath = ::testing::TempDir() + "autohist.log";
    std::remove(logPath.c_str());
    setLogOutputPath(logPath);
    setLogEnabled(true);
    auto out = runInPlace(*effect, dark, pre, dark->copy());
    setLogOutputPath("");
    const std::string log = readFile(logPath);
    const float minK = loggedValue(log, "minK: "), maxK = loggedValue(log, " maxK: ");
    ASSERT_FALSE(std::isnan(minK));
    ASSERT_FALSE(std::isnan(maxK));
    float low = INFINITY, high = -INFINITY;
    for (size_t i = 0; i < 96 * 64; ++i) {
        const float* o = out->data() + i * 4;
        const float* s = dark->data() + i * 4;
        // The brightest channel is looked up separately in output and input, so it need not be the
        // same one. The offset keeps the quotient finite on black: 0 in and 0 out gives a gain of
        // 1.
        const float k = (std::max({o[1], o[2], o[3]}) + 0.00001f) / (std::max({s[1], s[2], s[3]}) + 0.00001f);
        low = std::min(low, k), high = std::max(high, k);
    }
    // The tolerance is absolute up to a gain of 1 and relative above it: a gain of 4 allows 4e-5.
    EXPECT_NEAR(minK, low, 1e-5f * std::max(1.0f, low));
    EXPECT_NEAR(maxK, high, 1e-5f * std::max(1.0f, high));
    EXPECT_LE(minK, maxK);
}
}  // namespace
}  // namespace fxtest
