#pragma once
// The 8-bit mask of one layer: one byte per pixel of the layer's full-size photo, 0 where the
// layer does not apply, 255 where it applies fully. Three buffers: the base (committed at the
// start of the open edit group), the strokes of the open group (or the previewed gradient) and
// the result (base combined with the strokes). Each edit group is one undo step. Every edit
// of the buffers runs on the image-processing queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/GWTypes.h"
#include "platform/geometry.h"
#include "platform/keyed_archive.h"

namespace gw {

struct PlatformImage;

extern const char* const GWMaskDidChangeNotification;  // "GWMaskDidChangeNotification"

// Changed area of an edit group; maxima exclusive. Empty when min >= max.
struct GWMaskBounds {
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
    bool empty() const { return minX >= maxX || minY >= maxY; }
    bool operator==(const GWMaskBounds&) const = default;
};

class GWMask;
using GWMaskPtr = std::shared_ptr<GWMask>;

// The falloff table (256 coverages by distance / outer radius, entry 255 always 0) and the
// square brush stamp of side trunc(2 outer + 1), kept for the last pair of radii.
struct GWBrushLookup {
    int32_t table[256];
    std::shared_ptr<const std::vector<uint8_t>> stamp;
    int side = 0;
};
GWBrushLookup createLookup(float innerRadius, float outerRadius);
// HSV hue in degrees of an ARGB float pixel.
float RDPixelF2H(const float* pixel);

class GWMask : public Coding, public std::enable_shared_from_this<GWMask> {
public:
    static constexpr const char* kClassName = "GWMask";
    // Larger masks are refused (by creation and by decoding).
    static constexpr int64_t kMaxSide = 65536;
    static constexpr int64_t kMaxPixels = int64_t(1) << 29;

    // Null for an empty, non-finite or too large size.
    static GWMaskPtr initWithSize(Size size);
    // Empty; only the archive's factory uses it before initWithCoder.
    GWMask() = default;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;
    GWMaskPtr copy() const;

    Size size() const { return {double(width_), double(height_)}; }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    // The visible mask: the previewed gradient while there is one, else the result.
    const uint8_t* data() const { return gradientMode_ ? session_.data() : blend_.data(); }
    const uint8_t* nonGradientData() const { return blend_.data(); }
    // The committed mask (tests and tools).
    const uint8_t* baseData() const { return data_.data(); }
    bool isDrawing() const { return isGrouping_ && !gradientMode_; }
    bool isGrouping() const { return isGrouping_; }
    bool gradientMode() const { return gradientMode_; }
    GWMaskBounds bounds() const { return bounds_; }
    Point lastPoint() const { return lastPoint_; }

    // ---- edit groups and undo
    void beginGrouping();
    void endGrouping();
    void runNoUndoBlock(const std::function<void()>& block);
    ValueData getUndoData();
    void setUndoData(const ValueData& data, GWMaskBounds rect);

    // ---- fills
    void fillMask();
    void setFirstLayerMode(bool mode);
    bool firstLayerMode() const { return firstLayerMode_; }
    void invert();
    void clear();
    void findMinMaxRect();

    // A grey picture of the mask fitted into size, cut by the crop description and turned by
    // rotation degrees; null when either size is empty.
    std::shared_ptr<PlatformImage> snapshotScaledToSize(Size size, double rotation,
                                                        const GWCropDescriptionPtr& cropDescription) const;

    // ---- brush settings
    double brushRadius = 125;
    double opacity = 1;
    double softness = 0.5;
    bool penAdjustOpacity = false;
    bool penAdjustRadius = false;
    bool eraseMode = false;
    bool smartMode = false;
    // The layer's unprocessed photo, for smart strokes.
    GWImagePtr originalImage;

    // ---- painting (a stroke is beginGrouping, updates, endGrouping)
    // Relative point 0..1 with y upwards; queued on the image-processing queue.
    void updateAtRelativePoint(Point point, double brushScale, double pressure);
    // Dabs from the last point to this one; the radius is relative to the shorter side.
    struct RelativeBrushRadius {
        double value;
    };
    void updateAtRelativePoint(Point point, RelativeBrushRadius radius, double opacity);
    void generateGradientAtRelativePoint(Point point, double tilt, double length, double opacity);
    void applyGradient();
    void discardGradient();

private:
    bool allocate(int64_t width, int64_t height);
    void post(const Value& userInfo = {});
    void registerUndo(std::function<void(GWMask&)> action);
    ValueData undoDataLocked() const;
    void endGroupingLocked();
    void beginGroupingLocked();
    void fillLocked();
    // The dab's rectangle clipped to the mask (L, T: its unclipped corner); widens the bounds.
    // False when nothing of it lies on the mask.
    struct DabArea {
        int64_t L, T, left, top, right, bottom;
    };
    bool dabArea(float x, float y, float outerRadius, int64_t side, DabArea& area);
    void dab(float x, float y, float outerRadius, const GWBrushLookup& lookup, uint8_t opacityByte);
    void smartDab(float x, float y, float outerRadius, const GWBrushLookup& lookup, uint8_t opacityByte);

    int64_t width_ = 0, height_ = 0;
    std::vector<uint8_t> data_, session_, blend_;
    GWMaskBounds bounds_;
    Point lastPoint_;
    std::atomic<bool> isGrouping_{false};
    std::atomic<bool> gradientMode_{false};
    bool prepareUndo_ = true;
    std::atomic<bool> firstLayerMode_{false};
};

}  // namespace gw
