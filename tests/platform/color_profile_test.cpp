#include <gtest/gtest.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "icc_profiles.h"
#include "platform/imaging/color_profile.h"

using namespace gw;

TEST(ColorProfile, BundleProfilesAreTheGeneratedOnes) {
    auto working = ColorProfile::working();
    auto prophoto = ColorProfile::proPhoto();
    ASSERT_TRUE(working && prophoto);
    EXPECT_EQ(working->description(), "VazuradIRA");
    EXPECT_EQ(prophoto->description(), "ProPhoto RGB");
    EXPECT_EQ(working->colorModel(), ColorModel::RGB);
    // The same profile apart from the header's creation date (bytes 24-35) and the
    // profile ID that digests it (bytes 84-99).
    auto made = ColorProfile::makeWorkingICC();
    auto loaded = working->iccData();
    ASSERT_EQ(loaded.size(), made.size());
    for (auto* bytes : {&made, &loaded}) {
        std::fill(bytes->begin() + 24, bytes->begin() + 36, 0);
        std::fill(bytes->begin() + 84, bytes->begin() + 100, 0);
    }
    EXPECT_EQ(loaded, made);
}

namespace {
float convertGray(const ColorProfile& from, const ColorProfile& to, float value) {
    PixelLayout layout;
    layout.bytesPerSample = 4;
    auto transform = ColorTransform::get(from, layout, to, layout);
    EXPECT_TRUE(transform);
    float in[3] = {value, value, value}, out[3] = {};
    transform->convert(in, out, 1);
    EXPECT_NEAR(out[0], out[1], 1e-4);
    EXPECT_NEAR(out[1], out[2], 1e-4);
    return out[1];
}
}  // namespace

// Neutrals stay neutral between D50-adapted spaces, so a gray level follows the tone curves:
// sRGB and the working space share theirs; ProPhoto's is a power of 1.8.
TEST(ColorProfile, WorkingSpaceToneCurve) {
    auto working = ColorProfile::working();
    for (float v : {0.02f, 0.2f, 0.5f, 0.9f}) EXPECT_NEAR(convertGray(*ColorProfile::sRGB(), *working, v), v, 2e-3) << v;
    double linear = std::pow((0.5 + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(convertGray(*working, *ColorProfile::proPhoto(), 0.5f), std::pow(linear, 1 / 1.8), 2e-3);
}

TEST(ColorProfile, RejectsGarbageAndMismatchedLayouts) {
    EXPECT_FALSE(ColorProfile::fromICC(std::vector<uint8_t>(300, 7)));
    EXPECT_FALSE(ColorProfile::fromICC({}));
    PixelLayout cmyk;
    cmyk.model = ColorModel::CMYK;
    EXPECT_FALSE(ColorTransform::get(*ColorProfile::sRGB(), cmyk, *ColorProfile::working(), PixelLayout{}));
}

namespace {

using icc_fixtures::ICCBytes;

// An RGB profile whose device-to-PCS pipeline (A2B0 or D2B0, as lcms writes it for the
// profile's version) is the given stages, written by lcms's own writer.
std::vector<uint8_t> profileWithPipeline(double version, cmsTagSignature tag, cmsPipeline* pipeline) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(profile, version);
    cmsWriteTag(profile, tag, pipeline);
    cmsPipelineFree(pipeline);
    return icc_fixtures::savedProfile(profile);
}

// Curves, a grid of the given points from RGB to XYZ whose entries are their inputs, and
// curves: (X, Y, Z) = (R, G, B), in 16-bit stages or (for multi-process elements) float ones.
cmsPipeline* identityLut(int points, bool floats) {
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    const cmsFloat64Number linear[4] = {1, 1, 0, 0};  // y = (1 x + 0)^1 + 0, a segment's form
    cmsToneCurve* curve = floats ? cmsBuildParametricToneCurve(nullptr, 6, linear) : cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsStage* grid = nullptr;
    if (floats) {
        grid = cmsStageAllocCLutFloat(nullptr, cmsUInt32Number(points), 3, 3, nullptr);
        cmsStageSampleCLutFloat(
            grid,
            [](const cmsFloat32Number in[], cmsFloat32Number out[], void*) -> cmsInt32Number {
                for (int c = 0; c < 3; ++c) out[c] = in[c];
                return TRUE;
            },
            nullptr, 0);
    } else {
        grid = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(points), 3, 3, nullptr);
        cmsStageSampleCLut16bit(
            grid,
            [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
                for (int c = 0; c < 3; ++c) out[c] = cmsUInt16Number(in[c] / 2);  // 0x8000 is 1.0
                return TRUE;
            },
            nullptr, 0);
    }
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsFreeToneCurve(curve);
    return lut;
}

}  // namespace

// What lcms would allocate and evaluate for these profiles is far beyond their bytes: tables
// declared without the bytes to hold them, stages that all point at one element. Each is
// refused before lcms reads a tag, saying why.
TEST(ColorProfile, ProfilesThatDeclareMoreThanTheyHoldAreRefusedBeforeLcmsReadsThem) {
    using namespace icc_fixtures;
    const auto grid3MB = identityGridElement({64, 64, 64});
    auto cutGrid = identityGridElement({2, 2, 2});
    cutGrid.resize(cutGrid.size() - 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
        const char* words;
    } cases[] = {
        // lcms allocates 255^3 x 15 16-bit entries (497 MB) before it reads them.
        {"lut16 of 3 inputs, 255 points, 15 outputs without its table",
         sRGBWithRawTag(cmsSigAToB0Tag, lut16WithoutTables(3, 255, 15)), "lut table declares"},
        {"600 stages sharing one 3 MB grid", sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(600, grid3MB)),
         "600 stages"},
        {"300 stages sharing one 3 MB grid", sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(300, grid3MB)),
         "300 stages"},
        // Each stage built and evaluated again: minutes.
        {"7900 curve-set stages sharing one element",
         sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(7900, identityCurveSetElement())), "7900 stages"},
        // Within the stage count, the tables of 24 stages of 1.5 MB each are 24 times the bytes.
        {"24 stages sharing one 1.5 MB grid",
         sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(24, identityGridElement({64, 64, 32}))),
         "its tables would take"},
        {"a grid element running past its tag", sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(1, cutGrid)),
         "grid declares"},
        {"a curve of 2^31 entries", sRGBWithRawTag(cmsSigGrayTRCTag, ICCBytes{}.type("curv").u32(0x80000000u).bytes),
         "curve table declares"},
        // lcms allocates and clears the records (176 MB) before it reads one.
        {"a localized text of 14 million records in 28 bytes",
         sRGBWithRawTag(cmsSigDeviceMfgDescTag,
                        ICCBytes{}.type("mluc").u32(0x00E00001u).u32(12).u32(0x656E5553u).u32(4).u32(28).u32(0).bytes),
         "localized text declares"},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.icc.empty()) << c.name;
        std::string why;
        EXPECT_FALSE(ColorProfile::fromICC(c.icc)) << c.name;
        EXPECT_FALSE(ColorProfile::fromICC(c.icc, &why)) << c.name;
        EXPECT_NE(why.find(c.words), std::string::npos) << c.name << ": " << why;
    }
}

// Profiles with tables lcms writes itself, of a real profile's size, pass the bounds and
// convert: a lut16 (version 2), a lutAtoB (version 4) and multi-process elements, each an
// identity from RGB to XYZ through a 33-point grid.
TEST(ColorProfile, LutProfilesThatHoldTheirTablesAreKept) {
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
        const char* type;
    } cases[] = {
        {"lut16", profileWithPipeline(2.1, cmsSigAToB0Tag, identityLut(33, false)), "mft2"},
        {"lutAtoB", profileWithPipeline(4.3, cmsSigAToB0Tag, identityLut(33, false)), "mAB "},
        {"multi-process elements", profileWithPipeline(4.3, cmsSigDToB0Tag, identityLut(33, true)), "mpet"},
    };
    for (auto& c : cases) {
        ASSERT_NE(std::search(c.icc.begin(), c.icc.end(), c.type, c.type + 4), c.icc.end()) << c.name;
        std::string why;
        auto profile = ColorProfile::fromICC(c.icc, &why);
        ASSERT_TRUE(profile) << c.name << ": " << why;
        EXPECT_EQ(profile->photoRefusal(), "") << c.name;
    }
    for (auto* standard : {ColorProfile::sRGB().get(), ColorProfile::working().get(), ColorProfile::proPhoto().get(),
                           ColorProfile::adobeRGB1998().get(), ColorProfile::genericGray().get(),
                           ColorProfile::workingGray().get()})
        EXPECT_EQ(standard->photoRefusal(), "") << standard->description();
}

// Profiles that lcms joins to the working space but that blacken or whiten every pixel, and
// profiles that are not a photo's (abstract, device link): the trial of black, grey, white and
// the primaries, or the class, refuses each for a photo.
TEST(ColorProfile, ProfilesThatSpoilAPhotosColoursAreNoPhotosProfile) {
    using namespace icc_fixtures;
    const cmsFloat64Number divideByZero[3] = {1.0, 0.0, 0.0};  // (0 x + 0)^1 above x = -0/0
    const cmsCIExyYTRIPLE swapped = {{0.15, 0.06, 1.0}, {0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}};
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
        const char* words;
    } cases[] = {
        {"gamma 32767", rgbProfileOfGamma(32767.0), "blackens or whitens"},
        {"gamma 0", rgbProfileOfGamma(0.0), "blackens or whitens"},
        {"a curve dividing by zero", rgbProfile(cmsBuildParametricToneCurve(nullptr, 2, divideByZero)),
         "blackens or whitens"},
        {"an abstract profile", rgbProfile(cmsBuildGamma(nullptr, 2.2), &swapped, cmsSigAbstractClass), "abstract"},
        {"a device link", rgbProfile(cmsBuildGamma(nullptr, 2.2), &swapped, cmsSigLinkClass), "device link"},
    };
    for (auto& c : cases) {
        auto profile = ColorProfile::fromICC(c.icc);
        ASSERT_TRUE(profile) << c.name;
        EXPECT_NE(profile->photoRefusal().find(c.words), std::string::npos) << c.name << ": " << profile->photoRefusal();
    }
    // Colorants of zero: every colour is the PCS's black.
    cmsHPROFILE zero = cmsCreate_sRGBProfile();
    const cmsCIEXYZ none = {0, 0, 0};
    for (auto tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) cmsWriteTag(zero, tag, &none);
    auto profile = ColorProfile::fromICC(savedProfile(zero));
    ASSERT_TRUE(profile);
    EXPECT_NE(profile->photoRefusal(), "");
}

namespace {

// An lcms optimisation that pauses the first transform built after `pause` is set, inside
// cmsCreateTransform, until a second one has been built or a minute has passed.
struct PausedBuild {
    std::mutex mutex;
    std::condition_variable changed;
    bool pause = false, firstInside = false, secondBuilt = false;
} gPausedBuild;

cmsBool pauseFirstBuild(cmsPipeline**, cmsUInt32Number, cmsUInt32Number*, cmsUInt32Number*, cmsUInt32Number*) {
    std::unique_lock lock(gPausedBuild.mutex);
    if (!gPausedBuild.pause) return FALSE;
    gPausedBuild.pause = false;
    gPausedBuild.firstInside = true;
    gPausedBuild.changed.notify_all();
    gPausedBuild.changed.wait_for(lock, std::chrono::minutes(1), [] { return gPausedBuild.secondBuilt; });
    gPausedBuild.firstInside = false;
    return FALSE;  // lcms goes on with its own optimisations
}

}  // namespace

// One slow profile must not hold up every other conversion: while lcms builds a transform for
// one profile, a transform for another is built and used. (On a failure the first build goes
// on after a minute, so the test ends either way.)
TEST(ColorTransform, AProfileBeingBuiltHoldsUpNoOtherConversion) {
    // Stays registered (lcms frees a plugin's memory only with its context); unpaused, it
    // leaves every build to lcms's own optimisations.
    static const bool registered = [] {
        static cmsPluginOptimization plugin{};
        plugin.base.Magic = cmsPluginMagicNumber;
        plugin.base.ExpectedVersion = LCMS_VERSION;
        plugin.base.Type = cmsPluginOptimizationSig;
        plugin.OptimizePtr = pauseFirstBuild;
        return cmsPlugin(&plugin) != 0;
    }();
    ASSERT_TRUE(registered);
    // Profiles of their own, so that no cached transform answers.
    auto first = ColorProfile::fromICC(icc_fixtures::rgbProfileOfGamma(2.31));
    auto second = ColorProfile::fromICC(icc_fixtures::rgbProfileOfGamma(2.37));
    ASSERT_TRUE(first && second);
    PixelLayout in, out;
    out.bytesPerSample = 2;
    {
        std::lock_guard lock(gPausedBuild.mutex);
        gPausedBuild.pause = true;
    }
    std::shared_ptr<const ColorTransform> firstTransform;
    std::thread firstBuild([&] { firstTransform = ColorTransform::get(*first, in, *ColorProfile::working(), out); });
    {
        std::unique_lock lock(gPausedBuild.mutex);
        gPausedBuild.changed.wait(lock, [] { return gPausedBuild.firstInside; });
    }
    auto secondTransform = ColorTransform::get(*second, in, *ColorProfile::working(), out);
    bool firstStillBuilding = false;
    {
        std::lock_guard lock(gPausedBuild.mutex);
        firstStillBuilding = gPausedBuild.firstInside;
        gPausedBuild.secondBuilt = true;
        gPausedBuild.changed.notify_all();
    }
    firstBuild.join();
    EXPECT_TRUE(firstStillBuilding);
    ASSERT_TRUE(secondTransform && firstTransform);
    const uint8_t grey[3] = {128, 128, 128};
    uint16_t a[3] = {}, b[3] = {};
    firstTransform->convert(grey, a, 1);
    secondTransform->convert(grey, b, 1);
    EXPECT_GT(a[1], b[1]);  // the lower gamma gives the lighter grey
}
