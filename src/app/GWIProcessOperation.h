#pragma once
// The queued work of one photo: GWPathOperation is the base of the processing operation
// (GWIProcessOperation, one render of one photo) and the face operation (GWFacesOperation).
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/GWLayer.h"
#include "engine/GWTypes.h"
#include "image/GWImage.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "image/faces/GWFace.h"
#include "platform/geometry.h"
#include "platform/operation_queue.h"

namespace gw {

class GWPathOperation : public Operation {
public:
    static constexpr int64_t kUnranked = std::numeric_limits<int64_t>::max();

    explicit GWPathOperation(std::string sourcePath) : sourcePath_(std::move(sourcePath)) {}
    const std::string& sourcePath() const { return sourcePath_; }
    virtual bool forExport() const { return false; }
    int64_t gwPriority() const { return gwPriority_.load(); }
    void setGwPriority(int64_t priority) { gwPriority_.store(priority); }
    // Why the photo's decode gave no image, in the decoder's words, where the image manager
    // knows it; set and read on the thread that runs the operation.
    const std::optional<GWError>& decodeFailure() const { return decodeFailure_; }
    void setDecodeFailure(GWError failure) { decodeFailure_ = std::move(failure); }

private:
    const std::string sourcePath_;
    std::optional<GWError> decodeFailure_;
    std::atomic<int64_t> gwPriority_{kUnranked};
};

class GWIProcessOperation;

// What the processing operation asks of the image manager. The optional questions have
// answers that stand for "not answered".
class GWIProcessOperationDelegate {
public:
    virtual ~GWIProcessOperationDelegate() = default;
    // nullopt: no values, the layer keeps its own.
    virtual std::optional<GWParametersValues> actualParametersValuesForSourcePath(const std::string& path) = 0;
    virtual GWImagePtr cachedOriginalGWImageForOperation(GWPathOperation&) { return nullptr; }
    virtual GWImagePtr cachedUncroppedGWImageForOperation(GWPathOperation&) { return nullptr; }
    virtual std::optional<std::vector<GWFace>> cachedFacesForOperation(GWPathOperation&) { return std::nullopt; }
    // Null: the operation cuts the region itself.
    virtual GWImagePtr cachedVisibleRegionForSourcePath(const std::string&, Rect, Size) { return nullptr; }
    virtual bool shouldIgnoreFacesForOperation(GWPathOperation&) { return true; }
};

class GWIProcessOperation : public GWPathOperation {
public:
    // (path, parameter values or none, thumbnail, display image, why there is no image when
    // that is known); called once, also when the work threw, never for a cancelled operation.
    using Completion = std::function<void(const std::string& path, const std::optional<GWParametersValues>& values,
                                          const GWImagePtr& thumbnail, const DisplayImage& image,
                                          const std::optional<GWError>& failure)>;

    explicit GWIProcessOperation(std::string sourcePath);

    void configureForExportWithDepth(double depth, int32_t colorSpaceType);
    bool forExport() const override { return forExport_.load(); }
    double exportDepth() const { return exportDepth_; }
    int32_t colorSpaceType() const { return colorSpaceType_; }

    Rect visibleRect() const { return visibleRect_; }
    void setVisibleRect(Rect rect) { visibleRect_ = rect; }
    Size fitSize() const { return fitSize_; }
    void setFitSize(Size size) { fitSize_ = size; }
    GWCropDescriptionPtr cropDescription() const { return cropDescription_; }
    void setCropDescription(GWCropDescriptionPtr description) { cropDescription_ = std::move(description); }
    void setDelegate(std::weak_ptr<GWIProcessOperationDelegate> delegate) { delegate_ = std::move(delegate); }
    void setCompletionCallback(Completion completion) { completion_ = std::move(completion); }

    // Built on first use when none was set.
    GWLayerPtr layer();
    void setLayer(GWLayerPtr layer);
    bool hasPresetLayer() const { return layerPreset_; }
    const std::optional<GWParametersValues>& parametersValues() const { return parametersValues_; }
    void setParametersValues(std::optional<GWParametersValues> values) { parametersValues_ = std::move(values); }
    // Filled on first use (none while faces are ignored).
    const GWFaceArray& faces();
    void setFaces(GWFaceArray faces);
    GWImagePtr originalImage();
    void setOriginalImage(GWImagePtr image) { originalImage_ = std::move(image); }
    GWImagePtr sourceImage() const { return sourceImage_; }
    void setSourceImage(GWImagePtr image) { sourceImage_ = std::move(image); }
    bool ignoreFaces();
    double maxFaceAreaPercent();

    void configureLayerWithCropRect(Rect cropRect, const GWCropDescriptionPtr& cropDescription);
    // Also stops a render under way between its groups.
    void cancel() override;

protected:
    void main() override;
    void mainDidFail(const GWError& error) override;

private:
    void complete(const std::optional<GWParametersValues>& values, const GWImagePtr& thumbnail,
                  const DisplayImage& image, const std::optional<GWError>& failure);

    std::atomic<bool> forExport_{false};
    double exportDepth_ = 0;
    int32_t colorSpaceType_ = 0;
    Rect visibleRect_;
    Size fitSize_;
    GWCropDescriptionPtr cropDescription_;
    std::weak_ptr<GWIProcessOperationDelegate> delegate_;
    Completion completion_;
    bool completed_ = false;  // on the worker thread

    std::mutex layerMutex_;  // the layer, read by cancel() from any thread
    GWLayerPtr layer_;
    bool layerPreset_ = false;
    std::optional<GWParametersValues> parametersValues_;
    std::optional<GWFaceArray> faces_;
    GWImagePtr originalImage_;
    GWImagePtr sourceImage_;
};

// Finds a photo's faces (68 landmarks each) before it is rendered.
class GWFacesOperation : public GWPathOperation {
public:
    using Completion = std::function<void(const std::string& path, const std::vector<GWFace>& faces)>;

    static std::shared_ptr<GWFacesOperation> operationWithSourcePath(std::string path, bool forExport);
    static std::shared_ptr<GWFacesOperation> operationWithSourceImage(GWImagePtr image, std::string path);
    GWFacesOperation(std::string path, bool forExport);

    bool forExport() const override { return forExport_; }
    GWImagePtr sourceImage() const { return sourceImage_; }
    GWImagePtr originalImage();
    void setOriginalImage(GWImagePtr image) { originalImage_ = std::move(image); }
    void setDelegate(std::weak_ptr<GWIProcessOperationDelegate> delegate) { delegate_ = std::move(delegate); }
    void setCompletionCallback(Completion completion) { completion_ = std::move(completion); }
    // The faces of the original; none without an original.
    std::optional<std::vector<GWFace>> calculateFaces();

protected:
    void main() override;

private:
    const bool forExport_;
    GWImagePtr sourceImage_;
    GWImagePtr originalImage_;
    std::weak_ptr<GWIProcessOperationDelegate> delegate_;
    Completion completion_;
};

// The faces as the layer takes them.
GWFaceArray faceArray(const std::vector<GWFace>& faces);

}  // namespace gw
