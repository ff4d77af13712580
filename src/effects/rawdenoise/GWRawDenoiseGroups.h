#pragma once
// Groups that no built-in layer holds but archived layers and documents name: CFA
// interpolation, the RAW noise reductions and the manual denoise family. Each builds by its
// class name, so a layer read back from an archive opens with its values.
#include "effects/effect_common.h"

namespace gw {

// ---- effects on the raw mosaic
class GWRawInterpolationEffect : public GWEffect {
    GW_ENGINE_CLASS(GWRawInterpolationEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    float amount();
    // Demosaics the layer's image and keeps the result for later effects.
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

class GWRawDenoiseEffect : public GWEffect {
    GW_ENGINE_CLASS(GWRawDenoiseEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amountLuma();
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;
};

class GWRawDenoiseColorEffect : public GWEffect {
    GW_ENGINE_CLASS(GWRawDenoiseColorEffect, GWEffect)
public:
    // The colour denoise of the full-colour image, gated by the gradient strength.
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // The colour denoise of the decorrelated CFA planes (C1..C4), each its own guide.
    void _processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                       GWPreprocessor& preprocessor);
    // The colour denoise of the four Bayer planes guided by the luma planes; what the Org
    // effect runs.
    void processImageORG(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                         GWPreprocessor& preprocessor);
    GWParameterArray defaultParameters() override;
    float amountColor();
    float amountSmooth();
    // 1 shows the denoised Bayer planes, 2 the decorrelated planes, as gray quadrants instead
    // of the CFA processings' result; 0 (always, for the built effects) shows the result.
    virtual int showChannels() const { return 0; }
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;
};

// Its sliders have the identifiers of GWRawDenoiseColorEffect; archives that hold them under
// identifiers named after this class still restore them.
class GWRawDenoiseColorOrgEffect : public GWRawDenoiseColorEffect {
    GW_ENGINE_CLASS(GWRawDenoiseColorOrgEffect, GWEffect)
public:
    bool initWithCoder(gw::KeyedUnarchiver& coder) override;
    // The colour denoise in the CFA domain, guided by the luma of the demosaiced planes.
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

class GWAutoDenoiseColorRawEffect : public GWEffect {
    GW_ENGINE_CLASS(GWAutoDenoiseColorRawEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amountColor();
    float amountSmooth();
    float startNoiseLevelCol();
    float deltaNoiseLevelCol();
    int showChannels() const { return 0; }
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;
};

// ---- the denoise family on full-colour images
class GWDenoiseEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amount();
    float amountMask() const { return 0; }
    float showMask() const { return 0; }
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;
};

class GWDenoiseCoarseEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseCoarseEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amount();
    float showMask() const { return 0; }
    // Decides the parameter list, so it must be set before the list is first asked for.
    bool isSeparatorHidden() const { return separatorHidden_; }
    void setSeparatorHidden(bool hidden) { separatorHidden_ = hidden; }
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;

private:
    bool separatorHidden_ = false;
};

class GWDenoiseColorEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseColorEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amount();
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;
};

class GWDenoiseSmoothEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseSmoothEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    float amount();
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

class GWDenoiseRNDEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseRNDEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    float amount();
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

class GWDenoiseFPDBEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseFPDBEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amount();
};

class GWDenoiseColorPreprEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDenoiseColorPreprEffect, GWEffect)
public:
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    GWParameterArray defaultParameters() override;
    float amount();
    float ramount();
    // The area of the widened tiles of 512 pixels with a margin of 8 that cover the image.
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) override;
};

// ---- groups
class GWCFAProcessingGroup : public effects::GWGroupOf<GWRawInterpolationEffect> {
    GW_ENGINE_CLASS(GWCFAProcessingGroup, GWGroup)
public:
    std::string name() const override;
};

class GWRawDenoiseGroup : public GWGroup {
    GW_ENGINE_CLASS(GWRawDenoiseGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

class GWAutoDenoiseRawGroup : public GWGroup {
    GW_ENGINE_CLASS(GWAutoDenoiseRawGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

class GWDenoiseGroup : public GWGroup {
    GW_ENGINE_CLASS(GWDenoiseGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

class GWDenoiseCoarseGroup : public effects::GWGroupOf<GWDenoiseCoarseEffect> {
    GW_ENGINE_CLASS(GWDenoiseCoarseGroup, GWGroup)
public:
    std::string name() const override;
};

class GWDenoiseColorGroup : public effects::GWGroupOf<GWDenoiseColorEffect> {
    GW_ENGINE_CLASS(GWDenoiseColorGroup, GWGroup)
public:
    std::string name() const override;
};

class GWDenoiseSmoothGroup : public effects::GWGroupOf<GWDenoiseSmoothEffect> {
    GW_ENGINE_CLASS(GWDenoiseSmoothGroup, GWGroup)
public:
    std::string name() const override;
};

class GWDenoiseRNDGroup : public GWGroup {
    GW_ENGINE_CLASS(GWDenoiseRNDGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

class GWDenoiseFPDBGroup : public effects::GWGroupOf<GWDenoiseFPDBEffect> {
    GW_ENGINE_CLASS(GWDenoiseFPDBGroup, GWGroup)
public:
    std::string name() const override;
};

// Coarse denoise of one plane: the detail above a smoothed base is denoised with the guide
// and put back on the base; results clamped to 0..1.
void denoiseCoarseGray(const float* source, const float* guide, float* destination, int width, int height,
                       float amount);

// Registers every class above under its class name. Idempotent.
void GWRegisterRawDenoiseGroups();

}  // namespace gw
