#include "kernels/vec8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/pixel_blocks.h"

namespace vec8_test {

using grfx::v8::Vec;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values where lane forms and their scalar counterparts part most easily: signed zeros, NaN,
// infinities, subnormals, the limits of the float range and ordinary numbers.
const std::vector<float> kSpecial = {0.0f,  -0.0f, kNaN,  -kNaN, kInf, -kInf, 1e-45f, -1e-45f, 1.17549435e-38f,
                                     3.4028235e38f, -3.4028235e38f, 0.5f, -0.5f, 1.0f, -1.0f, 2.5f, -2.5f, 0.3f};

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// fn applied lane by lane to every pair (a, b) of the values, eight pairs a vector.
template <class Fn>
std::vector<float> pairwise(Fn&& fn, std::vector<float>* as, std::vector<float>* bs) {
    for (float a : kSpecial)
        for (float b : kSpecial) as->push_back(a), bs->push_back(b);
    while (as->size() % 8) as->push_back(1.0f), bs->push_back(1.0f);
    std::vector<float> out(as->size());
    for (size_t i = 0; i < as->size(); i += 8)
        grfx::v8::store(&out[i], fn(grfx::v8::load(&(*as)[i]), grfx::v8::load(&(*bs)[i])));
    return out;
}

// The lane forms give the bits of std::min, std::max, std::clamp, std::fabs and c ? a : b,
// NaN and signed zeros included, in both spellings of the layer (clampUnit: the comparisons
// it is made of).
TEST(Vec8, LaneFormsMatchTheScalarFunctionsBitForBit) {
    struct Case {
        const char* name;
        Vec (*lanes)(Vec, Vec);
        float (*scalar)(float, float);
    };
    const Case cases[] = {
        {"min", [](Vec a, Vec b) { return grfx::v8::min(a, b); }, [](float a, float b) { return std::min(a, b); }},
        {"max", [](Vec a, Vec b) { return grfx::v8::max(a, b); }, [](float a, float b) { return std::max(a, b); }},
        {"min8", [](Vec a, Vec b) { return Vec(rdfx::min8(a.v, b.v)); }, [](float a, float b) { return std::min(a, b); }},
        {"max8", [](Vec a, Vec b) { return Vec(rdfx::max8(a.v, b.v)); }, [](float a, float b) { return std::max(a, b); }},
        {"select", [](Vec a, Vec b) { return grfx::v8::select(a < b, a, b); },
         [](float a, float b) { return a < b ? a : b; }},
        {"pick8", [](Vec a, Vec b) { return Vec(rdfx::pick8(b.v < a.v, a.v, b.v)); },
         [](float a, float b) { return b < a ? a : b; }},
        {"abs", [](Vec a, Vec) { return grfx::v8::abs(a); }, [](float a, float) { return std::fabs(a); }},
        {"clamp", [](Vec a, Vec) { return grfx::v8::clamp(a, -1.0f, 2.5f); },
         [](float a, float) { return std::clamp(a, -1.0f, 2.5f); }},
        {"clamp8", [](Vec a, Vec) { return Vec(rdfx::clamp8(a.v, 0.0f, 1.0f)); },
         [](float a, float) { return std::clamp(a, 0.0f, 1.0f); }},
        // Not std::clamp: -0 and NaN become +0.
        {"clampUnit", [](Vec a, Vec) { return grfx::v8::clampUnit(a); },
         [](float a, float) {
             const float x = a > 0.0f ? a : 0.0f;
             return x < 1.0f ? x : 1.0f;
         }},
    };
    for (const Case& c : cases) {
        std::vector<float> as, bs;
        const std::vector<float> got = pairwise(c.lanes, &as, &bs);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(bitsOf(got[i]), bitsOf(c.scalar(as[i], bs[i])))
                << c.name << "(" << as[i] << ", " << bs[i] << ") = " << got[i];
    }
}

// floor by rint (the steps of the scalar power of two) is floor, bit for bit: a sweep over every
// binade of both signs, with the halves, the integers around them and the specials.
TEST(Vec8, FloorByRintIsFloor) {
    std::vector<float> xs = kSpecial;
    for (uint32_t bits = 0; bits < 0x7f800000u; bits += 4099u) {
        xs.push_back(std::bit_cast<float>(bits));
        xs.push_back(-std::bit_cast<float>(bits));
    }
    for (float k = -40.0f; k <= 40.0f; k += 0.5f) xs.insert(xs.end(), {k, std::nextafter(k, -kInf), std::nextafter(k, kInf)});
    while (xs.size() % 8) xs.push_back(0.0f);
    for (size_t i = 0; i < xs.size(); i += 8) {
        alignas(32) float byRint[8], floored[8];
        grfx::v8::store(byRint, grfx::v8::floorByRint(grfx::v8::load(&xs[i])));
        grfx::v8::store(floored, grfx::v8::floor(grfx::v8::load(&xs[i])));
        for (size_t j = 0; j < 8; ++j) {
            ASSERT_EQ(bitsOf(byRint[j]), bitsOf(floored[j])) << xs[i + j];
            ASSERT_EQ(bitsOf(floored[j]), bitsOf(std::floor(xs[i + j]))) << xs[i + j];
        }
    }
}

// Eight interleaved pixels into planes and back, with three and four floats a pixel; pack4
// keeps the fourth float of each pixel as it was.
TEST(Vec8, TransposesMoveEachChannelToItsPlaneAndBack) {
    float pixels[32], planes[4][8], back[32];
    for (int i = 0; i < 32; ++i) pixels[i] = float(100 + i);
    const grfx::v8::Packed3 k;
    grfx::v8::unpack3(k, pixels, planes[0], planes[1], planes[2]);
    for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(planes[c][p], pixels[p * 3 + c]) << "pixel " << p << " channel " << c;
    grfx::v8::pack3(k, planes[0], planes[1], planes[2], back);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(back[i], pixels[i]) << i;

    grfx::v8::unpack4All(pixels, planes[0], planes[1], planes[2], planes[3]);
    for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(planes[c][p], pixels[p * 4 + c]) << "pixel " << p << " channel " << c;
    std::fill(back, back + 32, -1.0f);
    grfx::v8::pack4All(planes[0], planes[1], planes[2], planes[3], back);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(back[i], pixels[i]) << i;

    // Three planes written back over other pixels: their fourth floats stay.
    for (int i = 0; i < 32; ++i) back[i] = float(-i);
    grfx::v8::pack4(planes[0], planes[1], planes[2], back);
    for (int p = 0; p < 8; ++p) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(back[p * 4 + c], pixels[p * 4 + c]);
        ASSERT_EQ(back[p * 4 + 3], float(-(p * 4 + 3)));
    }
}

}  // namespace vec8_test
