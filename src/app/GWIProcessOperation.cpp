/*
 * Renders one photo on a worker thread, or finds its faces, and hands the outcome to a completion
 * callback. For a render, main() gets the source image, cuts the visible region unless it is
 * exporting, fetches parameter values, sets up the layer and then asks it for the output. Images,
 * faces and values come from a weakly held delegate and are kept in members, so the setters have
 * to run before the work starts. The layer is the state shared with cancel(), which may come from
 * another thread, and a mutex guards its pointer. Cancellation is polled between steps, and a
 * cancelled run returns without calling back.
 */
#include "app/GWIProcessOperation.h"

#include <algorithm>

#include "effects/GWEffectClasses.h"
#include "image/entities/GWImageEntities.h"
#include "platform/log.h"

namespace gw {

// Copies each face into its own shared object, so the result does not depend on the lifetime of
// the vector passed in.
GWFaceArray faceArray(const std::vector<GWFace>& faces) {
    GWFaceArray array;
    array.reserve(faces.size());
    for (const auto& face : faces) array.push_back(std::make_shared<GWFace>(face));
    return array;
}

// --- GWIProcessOperation

GWIProcessOperation::GWIProcessOperation(std::string sourcePath) : GWPathOperation(std::move(sourcePath)) {
    setName("GWIProcessOperation " + this->sourcePath());
}

void GWIProcessOperation::configureForExportWithDepth(double depth, int32_t colorSpaceType) {
    exportDepth_ = depth;
    colorSpaceType_ = colorSpaceType;
    // Stored last, so a thread that sees the flag set also sees the depth and colour space written
    // above.
    forExport_.store(true);
}

void GWIProcessOperation::setLayer(GWLayerPtr layer) {
    std::lock_guard lock(layerMutex_);
    layer_ = std::move(layer);
    // True only for a layer handed in from outside; main() then does not ask the delegate for
    // parameter values. Setting null goes back to a layer built on demand.
    layerPreset_ = layer_ != nullptr;
}

GWLayerPtr GWIProcessOperation::layer() {
    {
        std::lock_guard lock(layerMutex_);
        if (layer_) return layer_;
    }
    // The layer is built with the mutex released, so cancel() does not wait for the image lookup
    // and setup below.
    GWRegisterEffectClasses();
    const cam_data_t camData = sourceImage_ ? sourceImage_->camData() : cam_data_t{};
    auto layer = GWLayer::quenmoreLayer(camData);
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(camData);
    auto original = originalImage();
    layer->configureWithSize(original ? original->size() : Size{});
    layer->setCachePolicy(2);
    std::lock_guard lock(layerMutex_);
    // Another thread may have stored a layer in the meantime; the first one stored wins and this
    // one is dropped.
    if (!layer_) layer_ = layer;
    // A cancel() that ran before the layer was stored found nothing to stop, so it is passed on
    // here. Since cancel() marks the operation before taking the mutex, one side or the other
    // reaches the layer.
    if (isCancelled()) layer_->cancelProcessing();
    return layer_;
}

void GWIProcessOperation::cancel() {
    Operation::cancel();
    std::lock_guard lock(layerMutex_);
    if (layer_) layer_->cancelProcessing();
}

bool GWIProcessOperation::ignoreFaces() {
    auto delegate = delegate_.lock();
    return !delegate || delegate->shouldIgnoreFacesForOperation(*this);
}

void GWIProcessOperation::setFaces(GWFaceArray faces) { faces_ = std::move(faces); }

const GWFaceArray& GWIProcessOperation::faces() {
    if (!faces_) {
        // Emplaced before the lookup, so an empty answer is remembered too and the delegate is not
        // asked again on later calls.
        faces_.emplace();
        auto delegate = delegate_.lock();
        if (delegate && !ignoreFaces() && originalImage())
            if (auto found = delegate->cachedFacesForOperation(*this)) faces_ = faceArray(*found);
    }
    return *faces_;
}

GWImagePtr GWIProcessOperation::originalImage() {
    if (originalImage_) return originalImage_;
    auto delegate = delegate_.lock();
    if (!delegate) return nullptr;
    // The crop description picks the lookup, so it must be set before the first call: a found
    // image is kept. A null answer is not kept, and the next call asks again.
    originalImage_ = cropDescription_ ? delegate->cachedOriginalGWImageForOperation(*this)
                                      : delegate->cachedUncroppedGWImageForOperation(*this);
    if (originalImage_ && forExport()) {
        originalImage_->setExportDepth(int64_t(exportDepth_));
        originalImage_->setColorSpaceType(colorSpaceType_);
    }
    return originalImage_;
}

// Returns a fraction of the source image's area, not a percentage, for the largest single face
// box. A 200 by 400 box in a 1000 by 800 image gives 80000 / 800000 = 0.1.
double GWIProcessOperation::maxFaceAreaPercent() {
    double largest = 0;
    const Size size = sourceImage_ ? sourceImage_->size() : Size{};
    const double area = size.width * size.height;
    if (area <= 0) return 0;
    for (const auto& face : faces()) {
        const Rect box = face->getAABB();
        largest = std::max(largest, box.width() * box.height() / area);
    }
    return largest;
}

// Needs sourceImage_ to be set, as it is dereferenced below.
void GWIProcessOperation::configureLayerWithCropRect(Rect cropRect, const GWCropDescriptionPtr& cropDescription) {
    auto layer = this->layer();
    // Applied before the early return below, so a layer already configured for this image and crop
    // still receives new values.
    if (parametersValues_) layer->updateParametersWithParametersValues(*parametersValues_);
    if (forExport()) layer->setCachePolicy(2);
    if (layer->isConfiguredForImage(sourceImage_, cropRect, cropDescription)) return;
    auto original = originalImage();
    // The source may already be the cut region, so the full size comes from the original. For a
    // 6000 by 4000 photo shown as a 1500 by 1000 region, this is 6000 by 4000.
    const Size originalSize = original ? original->size() : sourceImage_->size();
    layer->prepareForCamData(sourceImage_->camData());
    layer->configureWithSize(originalSize);
    const auto& faces = this->faces();
    // Images are not changed once made, and the layer renders into a copy of its own: the
    // source itself is its input and its blend image (two copies were 768 MB at 24 MP).
    layer->setInputImage(sourceImage_, sourceImage_, originalSize, cropRect, cropDescription, faces);
    // The thumbnail shows the whole photo even when the layer's input is only a region of it.
    const GWImage& whole = original ? *original : *sourceImage_;
    if (auto thumbnail = whole.clampedGWImageConstrainedToSize(Size{500, 500}))
        layer->setThumbnail(thumbnail, thumbnail->copy(), originalSize, faces);
}

void GWIProcessOperation::main() {
    if (isCancelled()) return;
    if (!sourceImage_ && !sourcePath().empty()) sourceImage_ = originalImage();
    if (isCancelled()) return;
    if (!sourceImage_) {
        complete(std::nullopt, nullptr, nullptr, decodeFailure());
        return;
    }
    if (isCancelled()) return;
    // Read before sourceImage_ is replaced by the region below.
    const Size originalSize = sourceImage_->size();
    // An unset rectangle means the whole image. An unset fit size means the full image size, even
    // when a smaller region is set.
    const Rect region = visibleRect_ == Rect{} ? Rect{{0, 0}, originalSize} : visibleRect_;
    const Size size = fitSize_ == Size{} ? originalSize : fitSize_;
    if (!forExport()) {
        GWImagePtr region_image;
        auto delegate = delegate_.lock();
        if (cropDescription_ && delegate)
            region_image = delegate->cachedVisibleRegionForSourcePath(sourcePath(), region, size);
        // Fallback when there is no crop, no delegate or no cached region. If this gives nothing
        // either, the uncut source is rendered.
        if (!region_image) region_image = sourceImage_->GWImageFromRect(region, size, true);
        if (region_image) sourceImage_ = region_image;
    }
    if (isCancelled()) return;
    // The delegate's answer replaces earlier values, even when it is nullopt; the layer is then
    // left with its own.
    if (!hasPresetLayer())
        if (auto delegate = delegate_.lock()) parametersValues_ = delegate->actualParametersValuesForSourcePath(sourcePath());
    configureLayerWithCropRect(region, cropDescription_);
    auto layer = this->layer();
    layer->prepareForProcess();
    if (isCancelled()) return;
    GWImagePtr output, thumbnail;
    const bool rendered = layer->getOutputImage(&output, &thumbnail);
    if (isCancelled()) return;
    DisplayImage display;
    // Only a failed render carries a reason. A render that succeeds without an output completes
    // with an empty display image and no failure.
    std::optional<GWError> failure = rendered ? std::nullopt : layer->renderFailure();
    if (rendered && output) {
        output->clamp();
        if (forExport()) {
            output->setExportDepth(int64_t(exportDepth_));
            output->setColorSpaceType(colorSpaceType_);
            display = output->newCGImageForExport();
        } else {
            display = output->CGImage();
        }
    }
    if (isCancelled()) return;
    complete(layer->parametersValuesDic(), thumbnail, display, failure);
    // An export renders once: the photo leaves memory with its bitmap, while the next one
    // is already rendering, not when the image manager forgets this operation.
    if (forExport()) {
        sourceImage_.reset();
        originalImage_.reset();
    }
}

void GWIProcessOperation::complete(const std::optional<GWParametersValues>& values, const GWImagePtr& thumbnail,
                                   const DisplayImage& image, const std::optional<GWError>& failure) {
    // Set before the callback runs, so if the callback itself throws, mainDidFail() does not call
    // it a second time.
    completed_ = true;
    if (completion_) completion_(sourcePath(), values, thumbnail, image, failure);
}

void GWIProcessOperation::mainDidFail(const GWError& error) {
    // Whoever asked for the render waits for its completion: it comes, as a failure.
    if (completed_ || isCancelled()) return;
    complete(std::nullopt, nullptr, nullptr, renderError(error));
}

// --- GWFacesOperation

GWFacesOperation::GWFacesOperation(std::string path, bool forExport)
    : GWPathOperation(std::move(path)), forExport_(forExport) {
    setName("GWFacesOperation " + sourcePath());
}

std::shared_ptr<GWFacesOperation> GWFacesOperation::operationWithSourcePath(std::string path, bool forExport) {
    return std::make_shared<GWFacesOperation>(std::move(path), forExport);
}

// The image serves as both source and original, so main() needs no delegate.
std::shared_ptr<GWFacesOperation> GWFacesOperation::operationWithSourceImage(GWImagePtr image, std::string path) {
    auto operation = std::make_shared<GWFacesOperation>(std::move(path), false);
    operation->sourceImage_ = image;
    operation->originalImage_ = std::move(image);
    return operation;
}

GWImagePtr GWFacesOperation::originalImage() {
    if (originalImage_) return originalImage_;
    if (auto delegate = delegate_.lock()) originalImage_ = delegate->cachedOriginalGWImageForOperation(*this);
    return originalImage_;
}

// Returns nullopt when there is no original to search, which differs from a search that found no
// faces.
std::optional<std::vector<GWFace>> GWFacesOperation::calculateFaces() {
    auto original = originalImage();
    if (!original) return std::nullopt;
    return GWFaceEntity().facesForImage(original);
}

void GWFacesOperation::main() {
    if (isCancelled()) return;
    if (!sourceImage_ && !sourcePath().empty()) sourceImage_ = originalImage();
    if (!sourceImage_) return;
    if (isCancelled()) return;
    auto faces = calculateFaces();
    // The search is not given the cancel flag, so a cancel during it takes effect only here.
    if (isCancelled()) return;
    // The callback gets an empty list both when no face was found and when there was no search
    // result.
    if (completion_) completion_(sourcePath(), faces ? *faces : std::vector<GWFace>{});
    // The render that waits for this operation keeps it: the original stays in the cache only.
    sourceImage_.reset();
    originalImage_.reset();
}

}  // namespace gw
