#include "kernels/vec8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/pixel_blocks.h"
#include "platform/simd.h"

namespace vec8_test {

using grfx::v8::Vec;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values where lane forms and their scalar counterparts part most easily: signed zeros, NaN,
// infinities, subnormals, the limits of the float range and ordinary numbers.
const std::vector<float> kSpecial = {0.0f,  -0.0f, kNaN,  -kNaN, kInf, -kInf, 1e-45f, -1e-45f, 1.17549435e-38f,
                                     3.4028235e38f, -3.4028235e38f, 0.5f, -0.5f, 1.0f, -1.0f, 2.5f, -2.5f, 0.3f};

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// The lane forms under test.
enum class Op { min, max, min8, max8, select, pick8, abs, clamp, clamp8, clampUnit, fma, fnma, sqrt, rint, floor };

// op applied lane by lane to n pairs (a, b), eight pairs a vector, in the form of the loop the
// processor runs (the AVX2 form here, the baseline form under an emulated older processor).
GW_HOT void eachEight(Op op, const float* a, const float* b, float* out, size_t n) {
    namespace v8 = grfx::v8;
    for (size_t i = 0; i < n; i += 8) {
        const Vec x = v8::load(a + i), y = v8::load(b + i);
        Vec r;
        switch (op) {
            case Op::min: r = v8::min(x, y); break;
            case Op::max: r = v8::max(x, y); break;
            case Op::min8: r = rdfx::min8(x.v, y.v); break;
            case Op::max8: r = rdfx::max8(x.v, y.v); break;
            case Op::select: r = v8::select(x < y, x, y); break;
            case Op::pick8: r = rdfx::pick8(y.v < x.v, x.v, y.v); break;
            case Op::abs: r = v8::abs(x); break;
            case Op::clamp: r = v8::clamp(x, -1.0f, 2.5f); break;
            case Op::clamp8: r = rdfx::clamp8(x.v, 0.0f, 1.0f); break;
            case Op::clampUnit: r = v8::clampUnit(x); break;
            case Op::fma: r = v8::fma(x, y, y); break;
            case Op::fnma: r = v8::fnma(x, y, y); break;
            case Op::sqrt: r = v8::sqrt(x); break;
            case Op::rint: r = v8::rint(x); break;
            case Op::floor: r = v8::floor(x); break;
        }
        v8::store(out + i, r);
    }
}

// op applied to every pair (a, b) of the values.
std::vector<float> pairwise(Op op, std::vector<float>* as, std::vector<float>* bs) {
    for (float a : kSpecial)
        for (float b : kSpecial) as->push_back(a), bs->push_back(b);
    while (as->size() % 8) as->push_back(1.0f), bs->push_back(1.0f);
    std::vector<float> out(as->size());
    eachEight(op, as->data(), bs->data(), out.data(), out.size());
    return out;
}

// The lane forms give the bits of std::min, std::max, std::clamp, std::fabs, c ? a : b,
// std::fma, std::sqrt, std::rint and std::floor, NaN and signed zeros included, in both
// spellings of the layer (clampUnit: the comparisons it is made of), in the form the processor
// runs (the test runs under an emulated baseline processor as well).
TEST(Vec8, LaneFormsMatchTheScalarFunctionsBitForBit) {
    struct Case {
        const char* name;
        Op op;
        float (*scalar)(float, float);
        // Of two NaN operands either may come through: the fused multiply-add instruction and
        // the library's fmaf take them in different orders.
        bool anyNaN = false;
    };
    const Case cases[] = {
        {"min", Op::min, [](float a, float b) { return std::min(a, b); }},
        {"max", Op::max, [](float a, float b) { return std::max(a, b); }},
        {"min8", Op::min8, [](float a, float b) { return std::min(a, b); }},
        {"max8", Op::max8, [](float a, float b) { return std::max(a, b); }},
        {"select", Op::select, [](float a, float b) { return a < b ? a : b; }},
        {"pick8", Op::pick8, [](float a, float b) { return b < a ? a : b; }},
        {"abs", Op::abs, [](float a, float) { return std::fabs(a); }},
        {"clamp", Op::clamp, [](float a, float) { return std::clamp(a, -1.0f, 2.5f); }},
        {"clamp8", Op::clamp8, [](float a, float) { return std::clamp(a, 0.0f, 1.0f); }},
        // Not std::clamp: -0 and NaN become +0.
        {"clampUnit", Op::clampUnit,
         [](float a, float) {
             const float x = a > 0.0f ? a : 0.0f;
             return x < 1.0f ? x : 1.0f;
         }},
        // Rounded once, as the library's functions: one instruction each with AVX2 and FMA, the
        // library's exact fmaf and SSE2's square root without.
        {"fma", Op::fma, [](float a, float b) { return std::fma(a, b, b); }, true},
        {"fnma", Op::fnma, [](float a, float b) { return std::fma(-a, b, b); }, true},
        {"sqrt", Op::sqrt, [](float a, float) { return std::sqrt(a); }},
        {"rint", Op::rint, [](float a, float) { return std::rint(a); }},
        {"floor", Op::floor, [](float a, float) { return std::floor(a); }},
    };
    for (const Case& c : cases) {
        std::vector<float> as, bs;
        const std::vector<float> got = pairwise(c.op, &as, &bs);
        for (size_t i = 0; i < got.size(); ++i) {
            const float expected = c.scalar(as[i], bs[i]);
            if (c.anyNaN && std::isnan(expected) && std::isnan(got[i])) continue;
            ASSERT_EQ(bitsOf(got[i]), bitsOf(expected)) << c.name << "(" << as[i] << ", " << bs[i] << ") = " << got[i];
        }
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
