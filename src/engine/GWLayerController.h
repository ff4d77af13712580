#pragma once
// An editor-style stack of layers over one photo: the bottom layer renders the photo, every
// further layer renders the result below it or the photo itself (useOriginalSource) and is
// blended over the result below by its opacity, blend mode and mask. Stack changes and the
// full-size render run on the image-processing queue.
#include <functional>
#include <memory>
#include <vector>

#include "engine/GWLayer.h"
#include "platform/error.h"

namespace gw {

class GWLayerController : public GWChildDelegate, public Coding, public std::enable_shared_from_this<GWLayerController> {
public:
    static constexpr const char* kClassName = "GWLayerController";
    static constexpr size_t kMaxLayers = 8;
    // Makes the layers the controller adds; by default the engine's group list for the record.
    using LayerFactory = std::function<GWLayerPtr(const cam_data_t& record)>;

    GWLayerController();
    ~GWLayerController() override;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

    void setLayerFactory(LayerFactory factory) { factory_ = std::move(factory); }

    // ---- stack (bottom first); the first access makes the bottom layer
    const std::vector<GWLayerPtr>& layers();
    bool canAddLayer();
    GWLayerPtr addLayerAboveLayer(const GWLayerPtr& below);
    // Refused (false) when the stack already holds eight layers.
    bool insertLayer(const GWLayerPtr& layer, const GWLayerPtr& below, bool prepareUndo);
    void moveLayer(const GWLayerPtr& layer, int64_t aboveIndex);
    void removeLayer(const GWLayerPtr& layer);

    // ---- photo
    void setImage(const GWImagePtr& image);
    const GWImagePtr& image() const { return image_; }
    const GWImagePtr& sourceImage() const { return sourceImage_; }
    const GWCropDescriptionPtr& cropDescription() const { return cropDescription_; }
    int32_t orientation() const { return orientation_; }

    // The whole stack at the photo's size; false with the error when a layer fails or is
    // cancelled (out is then left untouched).
    bool getFullsizeOutputImage(GWImagePtr* out, GWError* error);

    // GWChildDelegate: a layer of the stack changed.
    void childDidChangeState(GWChild& child, const ValueDictionary* info) override;
    void childDidToggleModifying(GWChild&) override {}

private:
    GWLayerPtr makeLayer(const cam_data_t& record);
    void applyCropDescription(GWCropDescriptionPtr description);
    int64_t indexOf(const GWLayer* layer) const;

    std::vector<GWLayerPtr> layers_;
    bool layersMade_ = false;
    GWImagePtr image_, sourceImage_;
    GWCropDescriptionPtr cropDescription_, unarchivedDescription_;
    int32_t orientation_ = 1;
    LayerFactory factory_;
};

}  // namespace gw
