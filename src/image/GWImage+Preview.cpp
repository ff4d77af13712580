// Preview decodes: GWImages of bounded size made from a file's thumbnail data, or for RAW
// files from the half-size decode.
#include "decode/DecodeWorkerPool.h"
#include "image/GWDecodeRequests.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "image/RawFiles.h"

#include <utility>

namespace gw {

std::shared_ptr<GWImage> GWImage::initWithURL(const std::filesystem::path& path, Size thumbnailSize) {
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::thumbnail(*workers, path, thumbnailSize);
    auto source = ImageSource::createWithPath(path);
    if (!source) return nullptr;
    const double maxPixelSize =
        GWImageUtils::thumbnailMaxPixelSize(GWImageUtils::sizeForImageWithPath(path), thumbnailSize);
    if (!(maxPixelSize >= 1)) return nullptr;  // unreadable size, or an empty box
    auto data = GWImageUtils::thumbnailJPEGDataFromImageAtPath(path, maxPixelSize);
    auto thumbSource = data.empty() ? nullptr : ImageSource::createWithData(std::move(data));
    auto bitmap = thumbSource ? thumbSource->createImage() : nullptr;
    if (!bitmap) return nullptr;

    std::shared_ptr<GWImage> image(new GWImage());
    image->colorSpaceType_ = colorSpaceTypeOf(*bitmap);
    image->isRawImage_ = RawFiles::isRAW(path);
    image->thumbnailSize_ = thumbnailSize;
    image->imageProperties_ = ExtractProperties(source->properties());
    image->type_ = source->type();
    image->isThumbnail_ = true;
    // The prepared properties carry no orientation: the thumbnail data is upright already.
    const int32_t orientation =
        int32_t(std::as_const(image->imageProperties_)[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFOrientation].toInt());
    if (!image->extractBitmap(*bitmap, orientation)) return nullptr;
    return image;
}

std::shared_ptr<GWImage> GWImage::thumbImageWithURL(const std::filesystem::path& path, Size thumbnailSize) {
    if (RawFiles::isDNG(path) || RawFiles::canOpenViaLibRaw(path)) {
        if (auto image = halfSizeImageWithPath(path)) return image;
    }
    return initWithURL(path, thumbnailSize);
}

}  // namespace gw
