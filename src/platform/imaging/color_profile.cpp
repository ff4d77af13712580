/*
 * Turns ICC bytes into immutable profiles and joins pairs of them into pixel transforms through
 * lcms. Built-in profiles are made as lcms handles, serialised by saveProfile and opened again by
 * ColorProfile::fromICC, so generated and embedded profiles pass the same checks and get a hash of
 * their bytes. That hash, with the byte count and the pixel format, is the key under which
 * ColorTransform::get shares transforms between threads. photoRefusal closes the circle: it
 * converts a few trial colours into the working space to find profiles that open but would ruin a
 * photo. Static profiles, mutexes and caches live on the heap for the life of the process.
 */
#include "platform/imaging/color_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "platform/bundle.h"
#include "platform/imaging/icc_bounds.h"
#include "platform/log.h"

namespace gw {
namespace {

// D50, the ICC connection space white.
constexpr cmsCIExyY kD50 = {0.3457, 0.3585, 1.0};
// ProPhoto (ROMM) RGB primaries.
constexpr cmsCIExyYTRIPLE kProPhotoPrimaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
// Working-space tone curve: power 2.4 with a linear toe of slope 12.92 (the sRGB form):
// Y = ((X + 0.055) / 1.055)^2.4 for X >= 0.04045, else X / 12.92.
constexpr cmsFloat64Number kWorkingCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// Takes over the handle: it is closed on success and failure alike, so callers must not touch it
// afterwards. A null handle or a failed save gives an empty vector, which fromICC then refuses;
// that is why the makers can pass on a failed creation unchecked.
std::vector<uint8_t> saveProfile(cmsHPROFILE profile) {
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // With no buffer lcms just reports the size needed; the second call fills a buffer of exactly
    // that size.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    // lcms dates the header with the time it was made: a fixed date makes a profile the same
    // bytes in every process (a decode worker's and the program's), so that one is known as
    // the other.
    constexpr uint16_t kMade[6] = {2020, 1, 1, 0, 0, 0};  // year, month, day, hour, minute, second
    // The ICC header is 128 bytes long, so anything shorter has no date field to overwrite.
    if (bytes.size() >= 128)
        for (size_t i = 0; i < 6; ++i) {
            // The date is six big-endian 16-bit numbers from byte 24 to byte 35: the year 2020 is
            // 0x07E4, so byte 24 becomes 0x07 and byte 25 becomes 0xE4.
            bytes[24 + 2 * i] = uint8_t(kMade[i] >> 8);
            bytes[25 + 2 * i] = uint8_t(kMade[i]);
        }
    return bytes;
}

// The profile must not be null; callers test it first. lcms stores its own copy of the text in the
// tag, so the temporary one is freed here.
void setText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

// Shared by the working and ProPhoto profiles, which differ in tone curve and description but have
// the same primaries and D50 white. curveParams must hold as many numbers as lcms reads for
// curveType: one for type 1, five for type 4.
std::vector<uint8_t> makeRGBProfile(const cmsFloat64Number* curveParams, int curveType, const char* description) {
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, curveType, curveParams);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&kD50, &kProPhotoPrimaries, curves);
    // The profile has copies of the curve by now. The three array entries are one pointer, so it
    // is freed once, and before the null test so that a failure does not leak it.
    cmsFreeToneCurve(curve);
    if (!profile) return {};
    setText(profile, cmsSigProfileDescriptionTag, description);
    setText(profile, cmsSigCopyrightTag, "No copyright, use freely");
    cmsMD5computeID(profile);
    return saveProfile(profile);
}

// Asks for the length first, then for the text. A profile without a description gives an empty
// string, which is no reason for fromICC to refuse it.
std::string readDescription(cmsHPROFILE profile) {
    cmsUInt32Number n = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (n == 0) return {};
    std::string text(n, '\0');
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text.data(), n);
    // The length lcms reports counts the terminating zero, which would otherwise remain inside the
    // string.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// A missing file leaves bytes empty and a damaged one fails to parse; fromICC answers null to
// both, so one test covers them. make is a function rather than bytes so that the built-in profile
// is generated just when it is needed.
std::shared_ptr<const ColorProfile> resourceProfile(const char* name, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> bytes;
    if (auto path = Bundle::pathForResource(name, "icc")) {
        std::ifstream in(*path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto profile = ColorProfile::fromICC(bytes);
    if (!profile) {
        GWLOG(kGWLogLevelError, "resource profile %s missing or unreadable, using the built-in one", name);
        profile = ColorProfile::fromICC(make());
    }
    return profile;
}

// Uses the tone curve of the RGB working space, so a grey value stands for the same lightness in
// both.
std::vector<uint8_t> makeWorkingGrayICC() {
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, kWorkingCurve);
    cmsHPROFILE profile = cmsCreateGrayProfile(&kD50, curve);
    cmsFreeToneCurve(curve);
    if (profile) setText(profile, cmsSigProfileDescriptionTag, "Working gray");
    return saveProfile(profile);
}

std::vector<uint8_t> makeGenericGrayICC() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(&kD50, curve);
    cmsFreeToneCurve(curve);
    if (profile) setText(profile, cmsSigProfileDescriptionTag, "Generic Gray Gamma 2.2 Profile");
    return saveProfile(profile);
}

std::vector<uint8_t> makeSRGBICC() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (profile) setText(profile, cmsSigProfileDescriptionTag, "sRGB IEC61966-2.1");
    return saveProfile(profile);
}

// The exponent 563/256 is 2.19921875, not a plain 2.2. The white given is D65; lcms adapts the
// primaries to the D50 connection space when it creates the profile.
std::vector<uint8_t> makeAdobeRGB1998ICC() {
    constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
    constexpr cmsCIExyYTRIPLE kPrimaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &kPrimaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) setText(profile, cmsSigProfileDescriptionTag, "Adobe RGB (1998)");
    return saveProfile(profile);
}

// Describes a layout as lcms's packed format word, which serves both to create a transform and as
// part of its cache key. RGB of two bytes a sample with alpha last becomes 3 channels, 1 extra and
// 2 bytes. A field of PixelLayout that changes how pixels are read must show up here, or two
// layouts would share one transform.
cmsUInt32Number lcmsFormat(const PixelLayout& layout) {
    cmsUInt32Number space = layout.model == ColorModel::Monochrome ? PT_GRAY
                            : layout.model == ColorModel::CMYK     ? PT_CMYK
                                                                   : PT_RGB;
    cmsUInt32Number format = COLORSPACE_SH(space) | CHANNELS_SH(layout.colorChannels()) |
                             BYTES_SH(layout.bytesPerSample == 4 ? 4 : layout.bytesPerSample);
    // Four-byte samples are taken as floats; without this bit lcms would read them as integers.
    if (layout.bytesPerSample == 4) format |= FLOAT_SH(1);
    if (layout.alpha != PixelLayout::Alpha::None) format |= EXTRA_SH(1);
    if (layout.alpha == PixelLayout::Alpha::First) {
        // Extra channel first: lcms calls it swap-first.
        format |= SWAPFIRST_SH(1);
    }
    // Premultiplication has a meaning just where there is an alpha channel, so the flag is dropped
    // for a layout without one.
    if (layout.alphaPremultiplied && layout.alpha != PixelLayout::Alpha::None) format |= PREMUL_SH(1);
    if (layout.inverted) format |= FLAVOR_SH(1);
    return format;
}

}  // namespace

// Null means refused, with the reason in why if the caller gave one; why is left untouched on
// success.
std::shared_ptr<const ColorProfile> ColorProfile::fromICC(std::vector<uint8_t> icc, std::string* why) {
    auto refuse = [&](std::string reason) -> std::shared_ptr<const ColorProfile> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    if (icc.empty()) return refuse("it is empty");
    // Has to come before lcms opens the bytes, so that a profile out of bounds is turned away
    // before lcms parses it.
    if (auto reason = iccProfileRefusal(icc); !reason.empty()) return refuse(std::move(reason));
    cmsHPROFILE handle = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!handle) return refuse("lcms cannot open it");
    std::shared_ptr<ColorProfile> profile(new ColorProfile());
    // From here the object owns the handle: if a later step throws, the destructor closes it.
    profile->handle_ = handle;
    switch (cmsGetColorSpace(handle)) {
        case cmsSigGrayData: profile->model_ = ColorModel::Monochrome; break;
        case cmsSigRgbData: profile->model_ = ColorModel::RGB; break;
        case cmsSigCmykData: profile->model_ = ColorModel::CMYK; break;
        default: profile->model_ = ColorModel::Other; break;
    }
    profile->description_ = readDescription(handle);
    // Hashes the content, so two objects made from equal bytes share cached transforms. It has to
    // run before icc is moved from below.
    profile->hash_ = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(icc.data()), icc.size()));
    profile->icc_ = std::move(icc);
    return profile;
}

ColorProfile::~ColorProfile() {
    if (handle_) cmsCloseProfile(handle_);
}

// Type 4 reads the five numbers as gamma, a, b, c, d: (aX + b)^gamma from d upwards, cX below. An
// input of 0.5 gives (0.555 / 1.055)^2.4, about 0.214.
std::vector<uint8_t> ColorProfile::makeWorkingICC() { return makeRGBProfile(kWorkingCurve, 4, "VazuradIRA"); }

// Type 1 is a pure power with no linear toe: 0.5 gives 0.5^1.8, about 0.287.
std::vector<uint8_t> ColorProfile::makeProPhotoICC() {
    const cmsFloat64Number gamma[1] = {1.8};
    return makeRGBProfile(gamma, 1, "ProPhoto RGB");
}

// The standard profiles are never destroyed: blocks the global queues still run at exit use them.
std::shared_ptr<const ColorProfile> ColorProfile::working() {
    // The first call looks for the resource file; threads arriving meanwhile wait for that one
    // initialisation, and later calls do not read the file again.
    static const auto& profile =
        *new std::shared_ptr<const ColorProfile>(resourceProfile("VazuradIRA", &ColorProfile::makeWorkingICC));
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::proPhoto() {
    static const auto& profile =
        *new std::shared_ptr<const ColorProfile>(resourceProfile("ProPhoto", &ColorProfile::makeProPhotoICC));
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::workingGray() {
    static const auto& profile = *new std::shared_ptr<const ColorProfile>(fromICC(makeWorkingGrayICC()));
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::sRGB() {
    static const auto& profile = *new std::shared_ptr<const ColorProfile>(fromICC(makeSRGBICC()));
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::adobeRGB1998() {
    static const auto& profile = *new std::shared_ptr<const ColorProfile>(fromICC(makeAdobeRGB1998ICC()));
    return profile;
}

namespace {

// Compares the four x, y pairs as eight consecutive doubles from red[0], so the pairs must stay
// adjacent in Chromaticities. 0.3127 and 0.31275 count as equal, 0.3127 and 0.3129 do not. The
// negated test makes a NaN unequal to everything.
bool sameChromaticities(const ColorProfile::Chromaticities& a, const ColorProfile::Chromaticities& b) {
    const double* p = &a.red[0];
    const double* q = &b.red[0];
    for (int i = 0; i < 8; ++i)
        if (!(std::fabs(p[i] - q[i]) < 1e-4)) return false;
    return true;
}

// Coordinates come from files, so each must lie strictly between 0 and 1; the negated test also
// catches NaN. The empty result makes fromICC return null, and linearRGB passes that on.
std::vector<uint8_t> makeLinearRGBICC(const ColorProfile::Chromaticities& c, const char* description) {
    const double* v = &c.red[0];
    for (int i = 0; i < 8; ++i)
        if (!(v[i] > 0 && v[i] < 1)) return {};
    const cmsCIExyY white = {c.white[0], c.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {c.red[0], c.red[1], 1.0}, {c.green[0], c.green[1], 1.0}, {c.blue[0], c.blue[1], 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) setText(profile, cmsSigProfileDescriptionTag, description);
    return saveProfile(profile);
}

}  // namespace

// Returns null when the chromaticities make no usable profile, so callers must test the result.
// Values within the tolerance of Rec. 709 get the permanent profile and skip the lock and the
// trial.
std::shared_ptr<const ColorProfile> ColorProfile::linearRGB(const Chromaticities& chromaticities) {
    if (sameChromaticities(chromaticities, kRec709)) {
        static const auto& rec709 = *new std::shared_ptr<const ColorProfile>(
            fromICC(makeLinearRGBICC(kRec709, "Linear sRGB (Rec. 709 primaries, D65)")));
        return rec709;
    }
    // Files of one source share their chromaticities: the last profile made is kept.
    static auto& mutex = *new std::mutex;
    static auto& last = *new std::pair<Chromaticities, std::shared_ptr<const ColorProfile>>();
    // Held while a new profile is built and tried, so other callers wait here. photoRefusal takes
    // the lock of ColorTransform::get inside this one; nothing in get calls back into linearRGB,
    // which keeps the order of the two locks fixed.
    std::lock_guard lock(mutex);
    // The pointer is tested first because the pair starts out empty and may hold a null from a
    // refused attempt; such chromaticities are tried afresh.
    if (last.second && sameChromaticities(last.first, chromaticities)) return last.second;
    auto profile = fromICC(makeLinearRGBICC(chromaticities, "Linear RGB (scene chromaticities)"));
    // Coordinates can each be in range and still describe useless primaries, such as two that
    // coincide; the trial conversion finds those.
    if (profile && !profile->photoRefusal().empty()) profile = nullptr;
    last = {chromaticities, profile};
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::linearGray() {
    static const auto& profile = *new std::shared_ptr<const ColorProfile>([] {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
        cmsHPROFILE gray = cmsCreateGrayProfile(&kD50, curve);
        cmsFreeToneCurve(curve);
        if (gray) setText(gray, cmsSigProfileDescriptionTag, "Linear Gray");
        return fromICC(saveProfile(gray));
    }());
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::genericGray() {
    static const auto& profile = *new std::shared_ptr<const ColorProfile>(fromICC(makeGenericGrayICC()));
    return profile;
}

namespace {

// Black, grey and white, then the primaries, of a colour model, each channel 0-1 (ink for CMYK).
std::vector<std::vector<float>> trialColours(ColorModel model) {
    switch (model) {
        case ColorModel::Monochrome: return {{0}, {0.5f}, {1}};
        case ColorModel::CMYK:
            // Ink runs against light: full ink in all four channels is the black and no ink the
            // white. The order must stay dark to light, since trialRefusal reads the first three
            // results by position.
            return {{1, 1, 1, 1}, {0, 0, 0, 0.5f}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        default: return {{0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    }
}

// Why the transform of the profile into the working space, from samples of bytesPerSample,
// blackens, whitens or spoils the trial colours; empty when they come out finite and distinct.
std::string trialRefusal(const ColorProfile& profile, int bytesPerSample) {
    const bool gray = profile.colorModel() == ColorModel::Monochrome;
    PixelLayout in, out;
    in.model = profile.colorModel();
    in.bytesPerSample = bytesPerSample;
    out.model = gray ? ColorModel::Monochrome : ColorModel::RGB;
    out.bytesPerSample = 4;
    // Goes through the shared cache, so the transforms built for the trial are there for a later
    // conversion with the same profiles and layouts.
    auto transform = ColorTransform::get(profile, in, gray ? *ColorProfile::workingGray() : *ColorProfile::working(), out);
    if (!transform) return "lcms cannot join it to the working space";
    // lcms takes float CMYK as ink percentages.
    const float scale = bytesPerSample == 2 ? 65535.0f : in.model == ColorModel::CMYK ? 100.0f : 1.0f;
    std::vector<std::vector<float>> results;
    for (const auto& colour : trialColours(in.model)) {
        std::vector<float> result(size_t(out.colorChannels()));
        // The samples must have the type the layout declares. A grey of 0.5 becomes 32767.5,
        // rounded to 32768, on the 16-bit road, and 50 as float CMYK ink.
        if (bytesPerSample == 2) {
            std::vector<uint16_t> samples;
            for (float c : colour) samples.push_back(uint16_t(std::lround(c * scale)));
            transform->convert(samples.data(), result.data(), 1);
        } else {
            std::vector<float> samples;
            for (float c : colour) samples.push_back(c * scale);
            transform->convert(samples.data(), result.data(), 1);
        }
        if (!std::all_of(result.begin(), result.end(), [](float v) { return std::isfinite(v); }))
            return "its colours do not come out as numbers";
        results.push_back(std::move(result));
    }
    // A step real profiles always exceed: 1/64 of the working range.
    constexpr float kStep = 1.0f / 64;
    // The plain mean of the channels is enough to put black, grey and white in order; it is not a
    // colorimetric lightness.
    auto lightness = [](const std::vector<float>& c) {
        float sum = 0;
        for (float v : c) sum += v;
        return sum / float(c.size());
    };
    // Both steps must reach 1/64, about 0.0156. For a linear grey profile 0.5 comes out near
    // 0.735, so the steps are about 0.735 and 0.265 and it passes; a profile that sends grey to
    // black has a first step of 0 and fails.
    if (!(lightness(results[1]) - lightness(results[0]) >= kStep && lightness(results[2]) - lightness(results[1]) >= kStep))
        return "its black, grey and white do not come out in order (it blackens or whitens the photo)";
    // Compares every pair, black, grey and white included: 15 pairs for six colours, 3 for a grey
    // profile. Two colours are distinct if a single channel differs by 1/64, so the largest
    // channel difference is what counts.
    for (size_t i = 0; i < results.size(); ++i)
        for (size_t j = i + 1; j < results.size(); ++j) {
            float difference = 0;
            for (size_t c = 0; c < results[i].size(); ++c)
                difference = std::max(difference, std::fabs(results[i][c] - results[j][c]));
            if (difference < kStep) return "its primaries do not come out distinct";
        }
    return {};
}

}  // namespace

// Runs from cheap to costly: device class, colour model, then trial conversions. An empty string
// means the profile can be used for a photo.
std::string ColorProfile::photoRefusal() const {
    switch (cmsGetDeviceClass(handle_)) {
        case cmsSigAbstractClass: return "it is an abstract profile, not a photo's";
        case cmsSigLinkClass: return "it is a device link, not a photo's";
        case cmsSigNamedColorClass: return "it is a named-colour profile, not a photo's";
        default: break;
    }
    // Must precede the trial, where trialColours would hand an unknown model RGB triples.
    if (model_ == ColorModel::Other) return "its colour space is none a photo has";
    // The decode converts floats on the float road and integers on lcms's 16-bit one.
    for (int bytesPerSample : {4, 2})
        if (auto why = trialRefusal(*this, bytesPerSample); !why.empty()) return why;
    return {};
}

// An lcms transform does not need its profiles once created, so they may be closed before it.
ColorTransform::~ColorTransform() {
    if (handle_) cmsDeleteTransform(handle_);
}

// Converts pixels lying one after another without row padding; an image with padded rows needs a
// call for each row. lcms is not asked to copy alpha, so the extra channel of the destination is
// not carried over from the source.
void ColorTransform::convert(const void* in, void* out, size_t pixels) const {
    // lcms counts pixels in 32 bits.
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    cmsUInt32Number inFormat = cmsGetTransformInputFormat(handle_);
    cmsUInt32Number outFormat = cmsGetTransformOutputFormat(handle_);
    // lcms writes a sample size of 8 bytes as 0, because its field has three bits. For 16-bit RGB
    // with alpha the step is 2 * (3 + 1) = 8 bytes a pixel.
    size_t inPixelBytes = size_t(T_BYTES(inFormat) ? T_BYTES(inFormat) : 8) * (T_CHANNELS(inFormat) + T_EXTRA(inFormat));
    size_t outPixelBytes = size_t(T_BYTES(outFormat) ? T_BYTES(outFormat) : 8) * (T_CHANNELS(outFormat) + T_EXTRA(outFormat));
    constexpr size_t kChunk = size_t(1) << 30;
    // 2.5 billion pixels go in three calls: two of 1,073,741,824 and one of 352,516,352. Zero
    // pixels make no call.
    while (pixels > 0) {
        size_t n = pixels < kChunk ? pixels : kChunk;
        cmsDoTransform(handle_, src, dst, cmsUInt32Number(n));
        src += n * inPixelBytes;
        dst += n * outPixelBytes;
        pixels -= n;
    }
}

// Returns the shared transform for this pair of profiles and layouts, or null if a layout does not
// fit its profile or lcms cannot join the two. The first caller for a key builds it, the others
// wait on its future.
std::shared_ptr<const ColorTransform> ColorTransform::get(const ColorProfile& source, PixelLayout sourceLayout,
                                                          const ColorProfile& destination,
                                                          PixelLayout destinationLayout) {
    using Key = std::tuple<uint64_t, size_t, cmsUInt32Number, uint64_t, size_t, cmsUInt32Number>;
    using Built = std::shared_future<std::shared_ptr<const ColorTransform>>;
    if (source.colorModel() != sourceLayout.model || destination.colorModel() != destinationLayout.model) return nullptr;
    // Never destroyed: blocks the global queues still run at exit convert after static destruction.
    static auto& mutex = *new std::mutex;
    static auto& cache = *new std::map<Key, Built>;
    cmsUInt32Number inFormat = lcmsFormat(sourceLayout), outFormat = lcmsFormat(destinationLayout);
    // The byte counts stand beside the hashes so that two profiles whose hashes collide are still
    // told apart when their sizes differ.
    Key key{source.hash(), source.iccData().size(), inFormat, destination.hash(), destination.iccData().size(),
            outFormat};
    std::promise<std::shared_ptr<const ColorTransform>> promise;
    Built built;
    bool builds = false;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) {
            built = it->second;
        } else {
            // Embedded profiles vary without end; keep the cache small.
            if (cache.size() >= 64) cache.clear();
            // The future enters the cache before the build starts, so a second thread asking for
            // the same key waits instead of building a duplicate. Clearing the cache above harms
            // no one: waiters hold copies of their future and users hold the transform by
            // shared_ptr.
            built = promise.get_future().share();
            cache.emplace(key, built);
            builds = true;
        }
    }
    // A transform being built is waited for by those that need it, and by no one else.
    if (!builds) return built.get();
    // Built outside the lock: one slow profile holds up no other conversion. No per-transform
    // cache: the transform is then safe to use from many threads at once. A profile lcms refuses
    // stays in the cache as null.
    std::shared_ptr<const ColorTransform> transform;
    if (cmsHTRANSFORM handle = cmsCreateTransform(source.handle(), inFormat, destination.handle(), outFormat,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)) {
        try {
            transform = std::make_shared<const ColorTransform>(handle);
        } catch (...) {
            // make_shared did not take the handle, so it is released here. The exception is
            // swallowed so that control still reaches set_value; otherwise those waiting would get
            // a broken promise instead of null.
            cmsDeleteTransform(handle);
        }
    }
    // Must be reached on every path of the builder, with null for a failure, since this is what
    // releases the waiting threads.
    promise.set_value(transform);
    return transform;
}

}  // namespace gw
