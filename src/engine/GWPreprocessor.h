#pragma once
// The per-render store that every effect of a layer shares: input and blend image, where
// the input lies in the full photo, camera record, faces, noise numbers, a keyed cache of
// intermediate images and a pool of spare images of the input's size.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/GWTypes.h"
#include "image/GWImage.h"

namespace gw {

class GWMask;

extern const char* const GWDenoisedColorPixelsKey;   // "GWDenoisedColorPixels"
extern const char* const GWRawPreprocessedPixelsKey; // "GWRawPreprocessedPixels"
extern const char* const GWRawInterpolatedPixels;    // "GWRawInterpolatedPixels"
extern const char* const GWFacesPixelsKey;           // "GWFacesPixels"

class GWPreprocessor {
public:
    GWPreprocessor();

    void setImage(GWImagePtr image, GWImagePtr blendImage, Size originalSize, Rect cropRect,
                  const cam_data_t& camData, GWFaceArray faces);
    const GWImagePtr& image() const { return image_; }
    const GWImagePtr& blendImage() const { return blendImage_; }
    Size originalSize() const { return originalSize_; }
    Rect cropRect() const { return cropRect_; }
    cam_data_t camData() const { return camData_; }
    const GWFaceArray& faces() const { return faces_; }
    const GWCropDescriptionPtr& cropDescription() const { return cropDescription_; }
    void setCropDescription(GWCropDescriptionPtr d) { cropDescription_ = std::move(d); }
    // The layer's mask, read by the final effect; kept across resetCache.
    const std::shared_ptr<GWMask>& mask() const { return mask_; }
    void setMask(std::shared_ptr<GWMask> mask) { mask_ = std::move(mask); }

    // Written by the automatic denoise effect, read by the RAW colour denoise.
    float baseISO = 0;
    float noiseLevel = 0;

    // Null when createIfNotExist is false and there is no entry, or when the key is one that
    // nobody reads in this render.
    GWImagePtr cachedImageForKey(const std::string& key, bool createIfNotExist);
    // Keys whose entries would have no reader until the cache is reset: asked for, they get
    // none, so that no full-size copy is made for nothing. resetCache forgets them.
    void setUnreadCacheKeys(std::set<std::string> keys) { unreadKeys_ = std::move(keys); }
    // A spare image of the input's size with undefined content; null without an input.
    GWImagePtr makeDummyImage();
    void freeDummyImage(GWImagePtr image);
    void resetCache();
    bool isConfiguredForImage(const GWImagePtr& image, Rect cropRect, const GWCropDescriptionPtr& description) const;

    struct FaceGeometry {
        std::vector<Rect> faceRects;
        std::vector<Rect> eyeRects;  // two per face, left first
        std::vector<Rect> mouthRects;
        std::vector<double> faceAngles;  // degrees
    };
    FaceGeometry getOriginalFaceRects() const;
    // In input pixels; rectangles outside the visible crop become zero rectangles.
    FaceGeometry getInputFaceRects() const;
    Rect convertRectToInput(Rect rect) const;
    // Pulls face areas of dst back towards src by amount (ARGB float pixels).
    void excludeFaces(const float* src, float* dst, int width, int height, float amount) const;

    size_t recycledCount() const { return recycled_.size(); }

private:
    GWImagePtr image_;
    GWImagePtr blendImage_;
    Size originalSize_;
    Rect cropRect_;
    cam_data_t camData_{};
    GWFaceArray faces_;
    GWCropDescriptionPtr cropDescription_;
    std::shared_ptr<GWMask> mask_;
    std::optional<std::map<std::string, GWImagePtr>> cache_;
    std::vector<GWImagePtr> recycled_;
    std::set<std::string> unreadKeys_;
};

}  // namespace gw
