/*
 * Defines the slider tables, slider-to-strength conversions, work estimates, default effect lists
 * and class registration of the raw and manual denoise effects and their groups, plus the
 * rendering of the demosaic, smooth and RND effects. A strength accessor reads its slider by
 * position in the table that defaultParameters() builds, and a separator takes up a position too,
 * so table and accessor have to change together. The processing methods here hand the input on
 * unchanged when it is the thumbnail itself. Archives find these classes by name, so
 * GWRegisterRawDenoiseGroups() has to run before such a layer is read.
 */
#include "effects/rawdenoise/GWRawDenoiseGroups.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "denoise/fbm3d.h"
#include "denoise/fpbd.h"
#include "effects/autodenoise/GWAutoDenoiseEffect.h"
#include "effects/autodenoise/GWAutoDenoiseParamsEffect.h"
#include "effects/rawdenoise/GWCFAHelper.h"
#include "engine/GWLayer.h"
#include "engine/GWTiler.h"
#include "platform/keyed_archive.h"
#include "platform/localization.h"

namespace gw {

using effects::literal;
using effects::separator;

namespace {

// Effects owned by other groups' code join a default list only when their class is known,
// so a group still builds (without them) where they are not registered.
void appendIfKnown(GWEffectArray& list, const char* className) {
    // Two conditions have to hold: the name is registered, and the created object really is a
    // GWEffect. A registered class of another kind casts to null and is left out, so the list gets
    // no null entry from here.
    auto& registry = ArchiveClassRegistry::shared();
    if (!registry.contains(className)) return;
    if (auto effect = std::dynamic_pointer_cast<GWEffect>(registry.create(className))) list.push_back(effect);
}

// Maps a 0..100 slider linearly to 0..1, so 50 gives 0.5.
float percent(float v) { return v == 0 ? 0.0f : 0.01f * v; }
// The 1.5 power makes the low end of the slider gentler: 25 gives 0.25^1.5 = 0.125 and 100 still
// gives 1. A negative value would yield NaN, which the sliders' minimum of 0 keeps out of their
// range.
float percentPow15(float v) { return v == 0 ? 0.0f : std::pow(0.01f * v, 1.5f); }
// The width is widened before the multiplication, since 60000 x 60000 = 3.6 billion no longer fits
// a 32-bit int.
int64_t imageArea(const GWImagePtr& image) { return int64_t(image->imageWidth()) * image->imageHeight(); }

// Copies four floats per pixel. The length comes from the source alone, so the destination must be
// at least as large. Passing the same image twice is allowed and does nothing, as memcpy on
// overlapping memory is undefined.
void copyPixels(const GWImage& from, GWImage& to) {
    if (&from != &to) std::memcpy(to.data(), from.data(), effects::pixelCount(from) * 4 * sizeof(float));
}

}  // namespace

// ---- parameter tables
GWParameterArray GWRawInterpolationEffect::defaultParameters() {
    return effects::makeParameters({literal("GWRawInterpolationEffect_Amount", "Amount", 0, 100, 0)});
}
// This table has no separator, so the slider sits at index 0.
float GWRawInterpolationEffect::amount() { return percent(parameterValueAtIndex(0)); }

GWParameterArray GWRawDenoiseEffect::defaultParameters() {
    return effects::makeParameters({
        separator("Luminance"),
        literal("GWRawDenoiseEffect_AmountLuma", "Primary", 0, 100, 0),
    });
}
// Index 0 is the "Luminance" separator, which puts the slider at 1.
float GWRawDenoiseEffect::amountLuma() { return percent(parameterValueAtIndex(1)); }
// Work is counted as one unit per pixel, whatever the slider says.
int64_t GWRawDenoiseEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) { return imageArea(image); }

// The identifiers are literal: the Org variant has the same ones, so values and presets
// addressed to the colour denoise reach it too.
GWParameterArray GWRawDenoiseColorEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                             display name   min  max  default
        separator("Color"),
        {"GWRawDenoiseColorEffect_AmountColor",   "Amount",        0, 100, 0},
        {"GWRawDenoiseColorEffect_Smooth",        "Smooth",        0, 100, 0},
    });
}

// Restores the effect in two steps: the base class reads the archive first, then values stored
// under the class's own older names are carried over to the shared sliders.
bool GWRawDenoiseColorOrgEffect::initWithCoder(gw::KeyedUnarchiver& coder) {
    if (!GWEffect::initWithCoder(coder)) return false;
    // Archives written while this effect named its sliders after its own class hold the values
    // under those names; the shared identifier wins where an archive has both.
    const auto archived = coder.decodeArrayOfObjectsOfClass<GWParameter>("_parameters");
    // Asks whether the archive itself held an identifier. The effect's own list can't tell,
    // because it has the shared sliders in either case.
    const auto has = [&](const std::string& identifier) {
        for (const auto& a : archived)
            if (a->identifier() == identifier) return true;
        return false;
    };
    // For "_Smooth", an archive holding only GWRawDenoiseColorOrgEffect_Smooth = 40 sets
    // GWRawDenoiseColorEffect_Smooth to 40. Each slider is decided separately, so an archive may
    // mix both namings.
    for (const char* key : {"_AmountColor", "_Smooth"}) {
        const GWParameterPtr own = parameterWithIdentifier(std::string("GWRawDenoiseColorEffect") + key);
        // Leaves the slider alone if the effect lacks it or the archive has the shared name, so an
        // old value can't overwrite a newer one.
        if (!own || has(own->identifier())) continue;
        // The search runs to the end, so among duplicates the last one archived wins.
        for (const auto& a : archived)
            if (a->identifier() == std::string("GWRawDenoiseColorOrgEffect") + key) own->setValue(a->value());
    }
    // Runs after the carry-over so that the state is derived from the final values.
    updateParameterState();
    // A decoding error still fails the load here, even though values may already have been set.
    return !coder.error();
}
float GWRawDenoiseColorEffect::amountColor() { return percent(parameterValueAtIndex(1)); }
// Twice the usual scale: 0..100 becomes 0..2, and 50 gives 1.0.
float GWRawDenoiseColorEffect::amountSmooth() { float v = parameterValueAtIndex(2); return v == 0 ? 0.0f : 0.02f * v; }
int64_t GWRawDenoiseColorEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) { return imageArea(image); }

GWParameterArray GWAutoDenoiseColorRawEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                                  display name   min  max  default
        separator("Color"),
        {"GWAutoDenoiseColorRawEffect_Amount",         "Amount",        0, 100,  50},
        {"GWAutoDenoiseColorRawEffect_Smooth",         "Smooth",        0, 100,  25},
        {"GWAutoDenoiseColorRawEffect_StartColor",     "StartColor",    0, 200,  50},
        {"GWAutoDenoiseColorRawEffect_DeltaColor",     "DeltaColor",    1, 100,  15},
    });
}
float GWAutoDenoiseColorRawEffect::amountColor() { return parameterValueAtIndex(1) / 100.0f; }
// Half the usual scale: 0..100 becomes 0..0.5, and the default 25 gives 0.125.
float GWAutoDenoiseColorRawEffect::amountSmooth() { return parameterValueAtIndex(2) / 200.0f; }
// Passed on in slider units, 0..200, without conversion to a fraction.
float GWAutoDenoiseColorRawEffect::startNoiseLevelCol() { return parameterValueAtIndex(3); }
// Also in slider units; the range starts at 1, which keeps a zero step out of it.
float GWAutoDenoiseColorRawEffect::deltaNoiseLevelCol() { return parameterValueAtIndex(4); }
int64_t GWAutoDenoiseColorRawEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return imageArea(image);
}

GWParameterArray GWDenoiseEffect::defaultParameters() {
    return effects::makeParameters({{"GWDenoiseEffect_Amount", "Fine", 0, 100, 0}});
}
// Uses the 1.5 power curve: 50 gives about 0.354, not 0.5.
float GWDenoiseEffect::amount() { return percentPow15(parameterValueAtIndex(0)); }
int64_t GWDenoiseEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) { return imageArea(image); }

GWParameterArray GWDenoiseCoarseEffect::defaultParameters() {
    // Without the heading the slider moves from index 1 to index 0, which amount() has to follow.
    if (separatorHidden_) return effects::makeParameters({{"GWDenoiseCoarseEffect_Amount", "Coarse", 0, 100, 0}});
    return effects::makeParameters({separator("Luminance"), {"GWDenoiseCoarseEffect_Amount", "Coarse", 0, 100, 0}});
}
// Picks the index by the same flag that shaped the table. If the flag changed after the table was
// built, this would read the separator or a position past the end.
float GWDenoiseCoarseEffect::amount() { return percentPow15(parameterValueAtIndex(separatorHidden_ ? 0 : 1)); }
int64_t GWDenoiseCoarseEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) { return imageArea(image); }

GWParameterArray GWDenoiseColorEffect::defaultParameters() {
    return effects::makeParameters({separator("Color"), {"GWDenoiseColorEffect_Amount", "Amount", 0, 100, 0}});
}
// Linear, unlike the fine and coarse amounts.
float GWDenoiseColorEffect::amount() { return percent(parameterValueAtIndex(1)); }
int64_t GWDenoiseColorEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) { return imageArea(image); }

GWParameterArray GWDenoiseSmoothEffect::defaultParameters() {
    return effects::makeParameters({literal("GWDenoiseSmoothEffect_Amount", "Amount", 0, 100, 0)});
}
float GWDenoiseSmoothEffect::amount() { return percent(parameterValueAtIndex(0)); }

GWParameterArray GWDenoiseRNDEffect::defaultParameters() {
    return effects::makeParameters({
        literal("GWDenoiseRNDEffect_Amount", "Amount", 0, 100, 0),
        literal("GWDenoiseRNDEffect_Scale", "Scale", 0, 100, 50),
        literal("GWDenoiseRNDEffect_Smooth", "Smooth", 0, 100, 0),
        literal("GWDenoiseRNDEffect_OrgGuidance", "OrgGuidance", 0, 100, 0),
    });
}
float GWDenoiseRNDEffect::amount() { return percent(parameterValueAtIndex(0)); }

GWParameterArray GWDenoiseFPDBEffect::defaultParameters() {
    return effects::makeParameters({
        literal("GWDenoiseFPDBEffect_Amount", "Amount", 0, 100, 0),
        literal("GWDenoiseFPDBEffect_ColorScale", "Scale", 0, 100, 50),
    });
}
float GWDenoiseFPDBEffect::amount() { return percent(parameterValueAtIndex(0)); }

GWParameterArray GWDenoiseColorPreprEffect::defaultParameters() {
    return effects::makeParameters({
        literal("GWDenoiseColorPreprEffect_Amount", "Amount", 0, 100, 0),
        literal("GWDenoiseColorPreprEffect_RAmount", "RAmount", 0, 100, 50),
    });
}
float GWDenoiseColorPreprEffect::amount() { return percentPow15(parameterValueAtIndex(0)); }
float GWDenoiseColorPreprEffect::ramount() { return 0.01f * parameterValueAtIndex(1); }
// Sums the tile areas instead of taking the image area, so pixels in overlapping margins count
// once for each tile that covers them.
int64_t GWDenoiseColorPreprEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    constexpr int kMaxTileSize = 512, kTileRadius = 8;
    const uint64_t width = image->imageWidth(), height = image->imageHeight();
    // The tiler counts in int; a larger image (none decodes) is estimated by its area.
    if (width > uint64_t(INT_MAX) || height > uint64_t(INT_MAX)) return imageArea(image);
    // 64 bits wide, because the sum over the tiles of a large image can exceed an int.
    int64_t work = 0;
    // The callback adds to the local total by reference, so the total is complete once the tiler
    // returns.
    GWTiler::estimateTilingForWitdh(int(width), int(height), kMaxTileSize, kTileRadius,
                                    [&work](int tileWidth, int tileHeight) { work += int64_t(tileWidth) * tileHeight; });
    return work;
}

// ---- processing
void GWRawInterpolationEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                            const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    // Compares pointers, not contents: it asks whether this call is rendering the thumbnail. In
    // that case neither the demosaic nor the cached image is touched.
    if (input == thumbnail) {
        copyPixels(*input, *output);
        return;
    }
    GWCFAHelper helper(*input, &preprocessor);
    helper.demosaicToImage(output->data());
    // The result is also stored under this key for later effects; the output already holds it, so
    // a missing cache image costs nothing here.
    auto cached = preprocessor.cachedImageForKey(GWRawInterpolatedPixels, true);
    // Both dimensions must match, because copyPixels sizes the copy by its source and would write
    // past a smaller cached image.
    if (cached && cached->imageWidth() == output->imageWidth() && cached->imageHeight() == output->imageHeight())
        copyPixels(*output, *cached);
}

void GWDenoiseSmoothEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                         GWPreprocessor&) {
    const float a = amount();
    // The output has to be filled even when there is nothing to do, hence the copy before
    // returning.
    if (input == thumbnail || a <= 0) {
        copyPixels(*input, *output);
        return;
    }
    // The denoiser reads from a separate copy, so its writes to the output can't disturb its
    // source when input and output are the same image.
    const GWImagePtr source = renderCopy(*input);
    fpbd_denoise(source->data(), source->data(), output->data(), int(input->imageWidth()), int(input->imageHeight()),
                 0.7f, 0.0f, a);
}

void GWDenoiseRNDEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                      GWPreprocessor&) {
    const float a = amount();
    // The output starts as the input: where nothing is denoised it is the result (the cached
    // render hands a spare buffer), and the denoiser leaves its alpha as it finds it.
    const GWImagePtr source = renderCopy(*input);
    // Comes before the early return below, so a thumbnail or a zero amount still leaves a complete
    // image in the output.
    copyPixels(*source, *output);
    if (input == thumbnail || a <= 0) return;
    fbm3d_denoise(source->data(), output->data(), int(input->imageWidth()), int(input->imageHeight()), a);
}

// ---- groups
std::string GWCFAProcessingGroup::name() const { return localizedString("CFA Processing"); }

std::string GWRawDenoiseGroup::name() const { return localizedString("RAW Noise Reduction"); }
GWEffectArray GWRawDenoiseGroup::defaultEffects() {
    auto coarse = std::make_shared<GWDenoiseCoarseEffect>();
    // GWRawDenoiseEffect stands just before it in the list and already brings a "Luminance"
    // heading, so a second one would split the section.
    coarse->setSeparatorHidden(true);
    // The order gives the sliders Color (Amount, Smooth), then Luminance (Primary, Coarse, Fine).
    GWEffectArray list = {std::make_shared<GWRawDenoiseColorOrgEffect>(), std::make_shared<GWRawDenoiseEffect>(), coarse,
                          std::make_shared<GWDenoiseEffect>()};
    appendIfKnown(list, "GWSmoothAreaEffect");
    return list;
}

std::string GWAutoDenoiseRawGroup::name() const { return localizedString("Raw Noise Reduction Auto"); }
GWEffectArray GWAutoDenoiseRawGroup::defaultEffects() {
    return {std::make_shared<GWAutoDenoiseParamsEffect>(), std::make_shared<GWAutoDenoiseColorRawEffect>(),
            std::make_shared<GWAutoDenoiseEffect>()};
}

std::string GWDenoiseGroup::name() const { return localizedString("Noise Reduction"); }
GWEffectArray GWDenoiseGroup::defaultEffects() {
    // No GWRawDenoiseEffect here, so the coarse effect keeps its own "Luminance" heading, with
    // Fine following beneath it. The colour effect is the base class, not the Org variant.
    GWEffectArray list = {std::make_shared<GWRawDenoiseColorEffect>(), std::make_shared<GWDenoiseCoarseEffect>(),
                          std::make_shared<GWDenoiseEffect>()};
    appendIfKnown(list, "GWSmoothAreaEffect");
    return list;
}

// This group and the other name-only ones get their effect through the GWGroupOf template argument
// in the header.
std::string GWDenoiseCoarseGroup::name() const { return localizedString("Denoise Coarse"); }
std::string GWDenoiseColorGroup::name() const { return localizedString("Denoise Color"); }
std::string GWDenoiseSmoothGroup::name() const { return localizedString("Denoise Smooth"); }
std::string GWDenoiseRNDGroup::name() const { return localizedString("DenoiseR&D"); }
GWEffectArray GWDenoiseRNDGroup::defaultEffects() {
    GWEffectArray list;
    // Appended first so that it precedes the RND effect where it is registered; otherwise the
    // group holds the RND effect alone.
    appendIfKnown(list, "GWSoftContrastNewEffect");
    list.push_back(std::make_shared<GWDenoiseRNDEffect>());
    return list;
}
std::string GWDenoiseFPDBGroup::name() const { return localizedString("Denoise FPDB"); }

void GWRegisterRawDenoiseGroups() {
    // A function-local static is initialised once, even with concurrent callers, so later calls
    // register nothing again.
    static const bool registered = [] {
        // A new effect or group class has to be added to this list as well, or this call will not
        // make it available by name.
        effects::registerClasses<GWCFAProcessingGroup, GWRawInterpolationEffect, GWRawDenoiseGroup,
                                 GWAutoDenoiseRawGroup, GWRawDenoiseEffect, GWRawDenoiseColorEffect,
                                 GWRawDenoiseColorOrgEffect, GWAutoDenoiseColorRawEffect, GWDenoiseGroup, GWDenoiseCoarseGroup, GWDenoiseColorGroup,
                                 GWDenoiseSmoothGroup, GWDenoiseRNDGroup, GWDenoiseFPDBGroup, GWDenoiseEffect,
                                 GWDenoiseCoarseEffect, GWDenoiseColorEffect, GWDenoiseSmoothEffect, GWDenoiseRNDEffect,
                                 GWDenoiseFPDBEffect, GWDenoiseColorPreprEffect>();
        return true;
    }();
    (void)registered;
}

}  // namespace gw
