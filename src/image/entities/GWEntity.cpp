/*
 * Turns entities into archive bytes and back, and supplies the helpers for parameter lookup,
 * memory cost and cache keys. Writing runs from writeToFile through entityData into the archived
 * helper, where the virtual encodeWithCoder fills an archiver. Reading runs from readEntityFile
 * through readEntity to initWithCoder, which checks the version before the subclass's decodeEntity
 * sees the coder. Failures in either direction come back as nullopt or false.
 */
#include "image/entities/GWEntity.h"

#include "image/GWImage.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/imaging/image_source.h"
#include "platform/md5.h"
#include "platform/queue.h"

namespace gw {

const char* const kGWCropDescriptionKey = "GWCropDescription";
const char* const kGWOriginalGWImageKey = "GWOriginalGWImage";
const char* const kGWOriginalGWImageEntityExportKey = "kGWOriginalGWImageEntityExportKey";
const char* const kGWFaceEntityCropDescriptionKey = "GWFaceEntityCropDescription";
const char* const kGWFaceEntityForExportKey = "kGWFaceEntityForExportKey";
const char* const kGWOriginalImageSizeEntityKey = "GWOriginalImageSizeEntityKey";

double numberParameter(const EntityParameters& parameters, const std::string& key) {
    auto it = parameters.find(key);
    if (it == parameters.end()) return 0;
    const double* number = std::get_if<double>(&it->second);
    return number ? *number : 0;
}

Size sizeParameter(const EntityParameters& parameters, const std::string& key) {
    auto it = parameters.find(key);
    if (it == parameters.end()) return {};
    const Size* size = std::get_if<Size>(&it->second);
    return size ? *size : Size{};
}

uint64_t platformImageCost(const PlatformImage* image) {
    if (!image || image->height <= 0) return 0;
    // Both factors are widened before the product: 80000 bytes per row times 60000 rows is 4.8
    // billion, more than 32 bits hold.
    return uint64_t(image->bytesPerRow) * uint64_t(image->height);
}

uint64_t imageCost(const GWImage* image) {
    if (!image) return 0;
    const uint64_t pixels = image->bytesPerRow() * image->imageHeight();
    return image->rawPixels ? pixels + rawSampleBytes(image->imageWidth() * image->imageHeight()) : pixels;
}

std::shared_ptr<SerialQueue> GWEntity::operationQueue() const {
    // The lock spans the test and the creation, so two threads asking first at the same time get
    // the same queue.
    std::lock_guard lock(operationQueueMutex_);
    if (!operationQueue_) operationQueue_ = std::make_shared<SerialQueue>(kOperationQueueName);
    return operationQueue_;
}

void GWEntity::setOperationQueue(std::shared_ptr<SerialQueue> queue) {
    std::lock_guard lock(operationQueueMutex_);
    // Callers that already fetched the old queue keep it alive through their own pointer. Setting
    // null makes the next operationQueue call create a new default queue.
    operationQueue_ = std::move(queue);
}

void GWEntity::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeInt64("Version", kCurrentVersion);
}

bool GWEntity::initWithCoder(KeyedUnarchiver& coder) {
    // The version must match exactly, so older and newer archives are both refused before a
    // subclass key is read.
    if (coder.decodeInt64("Version") != kCurrentVersion || coder.error()) return false;
    // The image entities' decodeEntity overrides return true without looking at the coder, so a
    // key that failed to decode shows up in this second error check.
    return decodeEntity(coder) && !coder.error();
}

namespace {

// Metadata read from a photo may hold what no archive can (a NUL byte in a string): such an
// entity is not stored, and is made again when asked for.
template <class T, class Finish>
std::optional<T> archived(const GWEntity& entity, Finish finish) {
    if (!entity.isArchivable()) return std::nullopt;
    KeyedArchiver archiver;
    entity.encodeWithCoder(archiver);
    auto archive = finish(archiver);
    if (!archive) {
        GWLOG(kGWLogLevelError, "%s not stored: %s", entity.className().c_str(), archive.error().description.c_str());
        return std::nullopt;
    }
    return std::move(archive).value();
}

}  // namespace

std::optional<ValueData> GWEntity::entityData() const {
    return archived<ValueData>(*this, [](KeyedArchiver& a) { return a.finishEncodingOrError(); });
}

std::optional<PropertyList::BinaryWriter> GWEntity::entityDataInParts() const {
    return archived<PropertyList::BinaryWriter>(*this, [](KeyedArchiver& a) { return a.finishEncodingInParts(); });
}

bool GWEntity::writeToFile(const std::filesystem::path& path) const {
    auto data = entityData();
    // writeFileAtomically yields a value that tests true on failure, hence the negation.
    return data && !writeFileAtomically(path, *data);
}

bool GWEntity::readEntity(GWEntity& entity, const ValueData& data) {
    try {
        auto coder = KeyedUnarchiver::open(data);
        // On false the entity may already be partly filled; entityWithData and
        // entityWithContentsOfFile drop it and return null.
        return coder && entity.initWithCoder(*coder);
    } catch (const std::exception&) {  // damaged bytes must never escape as a throw
        return false;
    }
}

bool GWEntity::readEntityFile(GWEntity& entity, const std::filesystem::path& path) {
    auto data = readFile(path);
    return data && readEntity(entity, *data);
}

std::string entityKey(const std::string& className, const std::string& path, const std::string& suffix) {
    // The hash is of the path's text, not of the file's contents, so a file changed in place keeps
    // its key.
    std::string key = MD5(path.data(), path.size()) + "_" + className;
    if (!suffix.empty()) key += "_" + suffix;
    return key;
}

}  // namespace gw
