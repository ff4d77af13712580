#pragma once
// ICC colour management on Little CMS: profiles (the platform's colour spaces) and
// transforms cached per (source profile, source layout, destination profile, destination
// layout). Cached transforms carry no per-call cache, so threads share them freely.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gw {

enum class ColorModel : int { Monochrome = 0, RGB = 1, CMYK = 2, Other = 3 };

class ColorProfile {
public:
    // Null when the bytes are not a usable ICC profile, or when lcms would spend more on them
    // than their size allows (icc_bounds.h); why, when given, then says which.
    static std::shared_ptr<const ColorProfile> fromICC(std::vector<uint8_t> icc, std::string* why = nullptr);

    // The working space: the bundle's "VazuradIRA.icc" (built in when the resource is missing).
    static std::shared_ptr<const ColorProfile> working();
    // Gray with the working space's white point and tone curve; its gray equals R = G = B
    // in the working space.
    static std::shared_ptr<const ColorProfile> workingGray();
    static std::shared_ptr<const ColorProfile> proPhoto();
    static std::shared_ptr<const ColorProfile> sRGB();
    // Adobe RGB (1998): D65 white, gamma 563/256.
    static std::shared_ptr<const ColorProfile> adobeRGB1998();
    // Generic gamma-2.2 gray, assumed for untagged gray images.
    static std::shared_ptr<const ColorProfile> genericGray();
    // Linear light of the RGB primaries and white given as CIE xy chromaticities (scene-linear
    // files: OpenEXR), made with lcms; null when they make no RGB space (a primary on another,
    // a coordinate off the diagram). Rec. 709 primaries with D65 white are named "Linear sRGB".
    struct Chromaticities {
        double red[2], green[2], blue[2], white[2];
    };
    static constexpr Chromaticities kRec709 = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
    static std::shared_ptr<const ColorProfile> linearRGB(const Chromaticities& chromaticities);
    // Linear gray (luminance-only scene-linear files).
    static std::shared_ptr<const ColorProfile> linearGray();

    // The bytes of the resource profiles, made from their defining numbers (the build's
    // profile generator writes these into the resources).
    static std::vector<uint8_t> makeWorkingICC();
    static std::vector<uint8_t> makeProPhotoICC();

    ~ColorProfile();
    ColorProfile(const ColorProfile&) = delete;
    ColorProfile& operator=(const ColorProfile&) = delete;

    const std::vector<uint8_t>& iccData() const { return icc_; }
    // The profile's description text (English), empty when it has none.
    const std::string& description() const { return description_; }
    ColorModel colorModel() const { return model_; }
    // Why the profile cannot stand for a photo's colours, in words for the log; empty when it
    // can. Abstract, device-link and named-colour profiles are no photo's; nor is one whose
    // black, grey, white and primaries do not come out finite and distinct in the working space.
    std::string photoRefusal() const;
    uint64_t hash() const { return hash_; }
    void* handle() const { return handle_; }  // cmsHPROFILE

private:
    ColorProfile() = default;
    std::vector<uint8_t> icc_;
    std::string description_;
    ColorModel model_ = ColorModel::Other;
    uint64_t hash_ = 0;
    void* handle_ = nullptr;
};

// Memory layout of the pixels a transform reads or writes.
struct PixelLayout {
    enum class Alpha { None, First, Last };
    ColorModel model = ColorModel::RGB;
    int bytesPerSample = 1;  // 1, 2 (unsigned integers) or 4 (float)
    Alpha alpha = Alpha::None;
    bool alphaPremultiplied = false;
    // Each sample stored as 255 - value (inverted CMYK).
    bool inverted = false;

    int colorChannels() const { return model == ColorModel::Monochrome ? 1 : model == ColorModel::CMYK ? 4 : 3; }
    int channels() const { return colorChannels() + (alpha == Alpha::None ? 0 : 1); }
    size_t bytesPerPixel() const { return size_t(channels()) * size_t(bytesPerSample); }
    bool operator==(const PixelLayout&) const = default;
};

class ColorTransform {
public:
    // A shared perceptual transform, or null when the profiles cannot be joined.
    // Alpha is never written: destination alpha keeps what the caller put there.
    static std::shared_ptr<const ColorTransform> get(const ColorProfile& source, PixelLayout sourceLayout,
                                                     const ColorProfile& destination, PixelLayout destinationLayout);
    ~ColorTransform();
    void convert(const void* in, void* out, size_t pixels) const;

    // Only get() makes transforms; public for make_shared.
    explicit ColorTransform(void* handle) : handle_(handle) {}

private:
    void* handle_;
};

}  // namespace gw
