#pragma once
// ICC profiles for the colour tests: real ones written with lcms, and hostile ones whose tags
// are assembled byte by byte as the ICC format lays them out (multi-process elements, lut16
// tables, parametric curves) and set into a real profile as raw tags.
#include <lcms2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace icc_fixtures {

// Big-endian bytes of a tag or an element.
struct ICCBytes {
    std::vector<uint8_t> bytes;
    ICCBytes& u8(uint32_t v) {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    ICCBytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    ICCBytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    ICCBytes& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    ICCBytes& s15Fixed16(double v) { return u32(uint32_t(int32_t(v * 65536.0))); }
    ICCBytes& type(const char (&s)[5]) { return u8(uint8_t(s[0])).u8(uint8_t(s[1])).u8(uint8_t(s[2])).u8(uint8_t(s[3])).u32(0); }
    ICCBytes& append(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

inline std::vector<uint8_t> savedProfile(cmsHPROFILE profile) {
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile of sRGB's white, the given primaries (sRGB's when none) and tone curve, of
// the given class.
inline std::vector<uint8_t> rgbProfile(cmsToneCurve* curve, const cmsCIExyYTRIPLE* primaries = nullptr,
                                       cmsProfileClassSignature deviceClass = cmsSigDisplayClass) {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, primaries ? primaries : &srgb, curves);
    cmsFreeToneCurve(curve);
    if (profile) cmsSetDeviceClass(profile, deviceClass);
    return savedProfile(profile);
}

inline std::vector<uint8_t> rgbProfileOfGamma(double gamma) { return rgbProfile(cmsBuildGamma(nullptr, gamma)); }

// sRGB with a tag it does not have added as the bytes the tag holds (its type signature first).
inline std::vector<uint8_t> sRGBWithRawTag(cmsTagSignature signature, const std::vector<uint8_t>& tag) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsWriteRawTag(profile, signature, tag.data(), cmsUInt32Number(tag.size()));
    return savedProfile(profile);
}

// A multi-process grid element from 3 inputs to 3 outputs with the given points along each
// input; each entry is the output (x, y, z) = the input, the identity from RGB to XYZ.
inline std::vector<uint8_t> identityGridElement(std::array<uint8_t, 3> points) {
    ICCBytes e;
    e.type("clut").u16(3).u16(3);
    for (int i = 0; i < 16; ++i) e.u8(i < 3 ? points[size_t(i)] : 0);
    for (int r = 0; r < points[0]; ++r)
        for (int g = 0; g < points[1]; ++g)
            for (int b = 0; b < points[2]; ++b)
                e.f32(float(r) / float(points[0] - 1)).f32(float(g) / float(points[1] - 1)).f32(float(b) / float(points[2] - 1));
    return e.bytes;
}

// A multi-process curve set of 3 identity curves (one segment, y = x), all three channels
// pointing at one curve.
inline std::vector<uint8_t> identityCurveSetElement() {
    ICCBytes curve;
    curve.type("curf").u16(1).u16(0).type("parf").u16(0).u16(0).f32(1).f32(1).f32(0).f32(0);
    ICCBytes e;
    e.type("cvst").u16(3).u16(3);
    const uint32_t at = 12 + 3 * 8;
    for (int c = 0; c < 3; ++c) e.u32(at).u32(uint32_t(curve.bytes.size()));
    return e.append(curve.bytes).bytes;
}

// A multi-process element tag (D2B0) of 3 inputs and outputs whose stages all point at one
// element.
inline std::vector<uint8_t> stagesSharingOneElement(uint32_t stages, const std::vector<uint8_t>& element) {
    ICCBytes t;
    t.type("mpet").u16(3).u16(3).u32(stages);
    const uint32_t at = 16 + stages * 8;
    for (uint32_t i = 0; i < stages; ++i) t.u32(at).u32(uint32_t(element.size()));
    return t.append(element).bytes;
}

// A lut16 tag that declares its tables without holding them.
inline std::vector<uint8_t> lut16WithoutTables(uint8_t inputs, uint8_t gridPoints, uint8_t outputs) {
    ICCBytes t;
    t.type("mft2").u8(inputs).u8(outputs).u8(gridPoints).u8(0);
    for (int i = 0; i < 9; ++i) t.s15Fixed16(i % 4 == 0 ? 1.0 : 0.0);
    return t.u16(2).u16(2).bytes;
}

}  // namespace icc_fixtures
