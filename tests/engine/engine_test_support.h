/*
 * Supplies effects that copy or shift pixels, groups built from them, and helpers for images,
 * records and comparison. The effects report what happened through process-wide atomics, so a test
 * runs a render and then reads the counters or flags. These keep their values from one render to
 * the next, and a test that needs a fresh start has to set them itself. The registration helper
 * enters the effects and groups in the shared archive registry and has to run before a test looks
 * them up there by class name.
 */
#pragma once
// Test-only effects and groups: small real subclasses that exercise the engine's rules.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/GWGroup.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace gwtest {
using namespace gw;

// Counts runs of the pass, add and always effects across all instances. The cache effects don't
// add to it, because their overrides call GWEffect::processImage directly.
inline std::atomic<int> processCalls{0};

// Passes the image through; one -100..100 amount.
class TestPassEffect : public GWEffect {
    GW_ENGINE_CLASS(TestPassEffect, GWEffect)
    GWParameterArray defaultParameters() override {
        return {GWParameter::parameterWithName("Amount", -100, 100, 0, "TestPassEffect_amount")};
    }
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr& t, GWPreprocessor& p) override {
        ++processCalls;
        GWEffect::processImage(in, out, t, p);
    }
};

// Adds amount / 100 to R, G and B; a separator sits between its two parameters.
class TestAddEffect : public GWEffect {
    GW_ENGINE_CLASS(TestAddEffect, GWEffect)
    GWParameterArray defaultParameters() override {
        // Add stands before the separator, so index 0 means the amount whether or not separators
        // are counted.
        return {GWParameter::parameterWithName("Add", -100, 100, 0, "TestAddEffect_add"),
                GWSepparatorParameter::parameterWithName("Section", false),
                GWParameter::parameterWithName("Radius", 0, 10, 5, "TestAddEffect_radius")};
    }
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr&, GWPreprocessor&) override {
        ++processCalls;
        const float add = parameterValueAtIndex(0) / 100.0f;
        const size_t n = in->imageWidth() * in->imageHeight() * 4;
        // Index i % 4 == 0 is the first float of a pixel, which is copied unchanged; the other
        // three are shifted without clamping. Amount 50 turns {1, 0.2, 0.4, 0.8} into {1, 0.7,
        // 0.9, 1.3}.
        for (size_t i = 0; i < n; ++i) out->data()[i] = in->data()[i] + (i % 4 == 0 ? 0.0f : add);
    }
};

// Refuses the bypass: runs even at its defaults.
class TestAlwaysEffect : public TestPassEffect {
    GW_ENGINE_CLASS(TestAlwaysEffect, GWEffect)
    bool bypassOnDefaultParametersForCamData(const cam_data_t&) override { return false; }
};

// Its second parameter matters only while the first is away from its default.
class TestMasterEffect : public GWEffect {
    GW_ENGINE_CLASS(TestMasterEffect, GWEffect)
    GWParameterArray defaultParameters() override {
        return {GWParameter::parameterWithName("Master", 0, 100, 0, "TestMasterEffect_master"),
                GWParameter::parameterWithName("Detail", 0, 100, 50, "TestMasterEffect_detail")};
    }
    void parameterChanged(GWParameter& p, bool* notify) override {
        // A null notify means there is no answer to give. Otherwise a Detail change from 50 to 80
        // answers false while Master is at 0 and true once Master is, say, 10; a change of Master
        // itself answers true.
        if (!notify) return;
        *notify = p.identifier() != "TestMasterEffect_detail" || parameters()[0]->isModified();
    }
};

// Cache-entry traffic of one render: a writer that always runs, a reader that runs only
// when changed, and a probe after them; each records what it found under the key.
inline const char* const kTestCacheKey = "TestCachedPixels";
// Three states: -1 until the effect first runs, then 0 for no entry and 1 for an entry. A bypassed
// effect leaves its flag as it was, so set it back to -1 before a render whose bypass is being
// tested.
inline std::atomic<int> cacheWriterGotEntry{-1}, cacheReaderFoundEntry{-1}, cacheProbeFoundEntry{-1};

class TestCacheWriterEffect : public TestAlwaysEffect {
    GW_ENGINE_CLASS(TestCacheWriterEffect, GWEffect)
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr& t, GWPreprocessor& p) override {
        // The writer passes true here, while the reader and the probe pass false for the same key.
        cacheWriterGotEntry = p.cachedImageForKey(kTestCacheKey, true) != nullptr;
        GWEffect::processImage(in, out, t, p);
    }
};

class TestCacheReaderEffect : public TestPassEffect {
    GW_ENGINE_CLASS(TestCacheReaderEffect, GWEffect)
    std::vector<std::string> cachedImageKeysRead() const override { return {kTestCacheKey}; }
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr& t, GWPreprocessor& p) override {
        cacheReaderFoundEntry = p.cachedImageForKey(kTestCacheKey, false) != nullptr;
        GWEffect::processImage(in, out, t, p);
    }
};

class TestCacheProbeEffect : public TestAlwaysEffect {
    GW_ENGINE_CLASS(TestCacheProbeEffect, GWEffect)
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr& t, GWPreprocessor& p) override {
        cacheProbeFoundEntry = p.cachedImageForKey(kTestCacheKey, false) != nullptr;
        GWEffect::processImage(in, out, t, p);
    }
};

template <class... Effects>
class TestGroupOf : public GWGroup {
public:
    std::string name() const override { return className(); }
    // Builds new effects on each call, in the order of the template arguments. A type listed
    // twice, as in TestPassGroup, gives two separate instances.
    GWEffectArray defaultEffects() override { return {std::make_shared<Effects>()...}; }
};

// Makes a real subclass, not an alias, so that each group has its own kClassName to register. The
// variadic part carries the commas of the effect list.
#define GW_TEST_GROUP(Name, ...)                                          \
    class Name : public TestGroupOf<__VA_ARGS__> {                        \
        GW_ENGINE_CLASS(Name, GWGroup)                                    \
    };

GW_TEST_GROUP(TestPassGroup, TestPassEffect, TestPassEffect)
GW_TEST_GROUP(TestAddGroup, TestAddEffect, TestPassEffect, TestPassEffect)
GW_TEST_GROUP(TestAlwaysGroup, TestAlwaysEffect, TestPassEffect)
GW_TEST_GROUP(TestMasterGroup, TestMasterEffect)
GW_TEST_GROUP(TestCacheGroup, TestCacheWriterEffect, TestCacheReaderEffect, TestCacheProbeEffect)

inline void registerTestClasses() {
    GWRegisterEngineClasses();
    auto& r = ArchiveClassRegistry::shared();
    r.registerClass<TestPassEffect>(TestPassEffect::kClassName);
    r.registerClass<TestAddEffect>(TestAddEffect::kClassName);
    r.registerClass<TestAlwaysEffect>(TestAlwaysEffect::kClassName);
    r.registerClass<TestMasterEffect>(TestMasterEffect::kClassName);
    r.registerClass<TestPassGroup>(TestPassGroup::kClassName);
    r.registerClass<TestAddGroup>(TestAddGroup::kClassName);
    r.registerClass<TestAlwaysGroup>(TestAlwaysGroup::kClassName);
    r.registerClass<TestMasterGroup>(TestMasterGroup::kClassName);
    r.registerClass<TestCacheWriterEffect>(TestCacheWriterEffect::kClassName);
    r.registerClass<TestCacheReaderEffect>(TestCacheReaderEffect::kClassName);
    r.registerClass<TestCacheProbeEffect>(TestCacheProbeEffect::kClassName);
    r.registerClass<TestCacheGroup>(TestCacheGroup::kClassName);
}

inline cam_data_t zeroRecord() {
    cam_data_t c;
    // Clears padding as well as fields, so two such records also match byte for byte.
    std::memset(&c, 0, sizeof c);
    return c;
}

// A small image with distinct pixel values and the neutral record.
inline GWImagePtr makeTestImage(uint64_t w, uint64_t h) {
    // 16 bytes per pixel: four floats of 4 bytes.
    auto* buffer = static_cast<float*>(std::malloc(w * h * 16));
    auto image = GWImage::initWithBuffer(buffer, int64_t(w), int64_t(h));
    for (size_t i = 0; i < w * h; ++i) {
        float* px = image->data() + i * 4;
        px[0] = 1;
        // The periods 7, 11 and 13 share no factor, so a colour repeats only after 1001 pixels.
        // Pixel 8 gets 1/7, 8/11 and 8/13; all values stay below 1.
        px[1] = float(i % 7) / 7;
        px[2] = float(i % 11) / 11;
        px[3] = float(i % 13) / 13;
    }
    return image;
}

inline bool samePixels(const GWImagePtr& a, const GWImagePtr& b) {
    // Null on either side gives false, even when both are null. Sizes are compared before the
    // bytes, and the match is bitwise with no tolerance: 0.0 and -0.0 count as different.
    return a && b && a->imageWidth() == b->imageWidth() && a->imageHeight() == b->imageHeight() &&
           std::memcmp(a->data(), b->data(), a->bytesPerRow() * a->imageHeight()) == 0;
}

}  // namespace gwtest
