/*
 * Encodes images in memory and writes them to disk under three policies: replace, take a free
 * name, or replace only an unchanged file and otherwise take a free name. The last two share one
 * loop over numbered names, and failures come back as error values. Sharing is a separate path: a
 * list of files becomes an xdg-email command line, and the exit status of that process becomes the
 * answer.
 */
#include "platform/services/GWShareManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/file_io.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"
#include "platform/process_launch.h"

namespace gw {
namespace {

std::mutex gSharingTextMutex;
std::string gSharingText;

// A folder that no longer exists or cannot be written to fails every candidate alike.
constexpr uint64_t kMaximumCandidates = 100000;

}  // namespace

std::optional<GWError> GWShareManager::saveImage(const PlatformImage& image, const std::filesystem::path& url,
                                                 const std::string& type, const Value& properties) {
    // Encoding comes first and in memory, so an image that cannot be encoded never touches the
    // file at url.
    auto bytes = ImageDestination::encode(image, type, properties);
    if (!bytes) {
        GWLOG(kGWLogLevelError, "%s not written: %s", url.c_str(), bytes.error().description.c_str());
        return bytes.error();
    }
    if (auto error = writeFileAtomically(url, *bytes)) {
        GWLOG(kGWLogLevelError, "%s not written: %s", url.c_str(), error->description.c_str());
        return error;
    }
    return std::nullopt;
}

namespace {

// The encoded file at the first free candidate name from first on.
Result<std::filesystem::path> writeAtFreeName(const ValueData& bytes, const std::filesystem::path& folder,
                                              const std::string& baseName, const std::string& extension,
                                              uint64_t first) {
    // Numbers 0 and 1 both mean the plain name, so the step jumps from either to 2: from 0 the
    // names tried are "a.jpg", "a 2.jpg", "a 3.jpg".
    for (uint64_t n = first; n < first + kMaximumCandidates; n = n < 2 ? 2 : n + 1) {
        const auto path = folder / GWShareManager::candidateFileName(baseName, extension, n);
        // The write itself finds out whether the name is free, so no other writer can slip in
        // between a check and the write.
        auto error = writeNewFileAtomically(path, bytes);
        if (!error) return path;
        if (error->code != EEXIST) {
            GWLOG(kGWLogLevelError, "%s not written: %s", path.c_str(), error->description.c_str());
            return *error;
        }
    }
    return GWError{kGWShareManagerErrorDomain, EEXIST, "no free name for " + baseName + " in " + folder.string()};
}

}  // namespace

Result<std::filesystem::path> GWShareManager::saveImageAtFreeName(const PlatformImage& image,
                                                                   const std::filesystem::path& folder,
                                                                   const std::string& baseName,
                                                                   const std::string& extension, uint64_t first,
                                                                   const std::string& type, const Value& properties) {
    auto bytes = ImageDestination::encode(image, type, properties);
    if (!bytes) {
        GWLOG(kGWLogLevelError, "%s in %s not written: %s", baseName.c_str(), folder.c_str(),
              bytes.error().description.c_str());
        return bytes.error();
    }
    return writeAtFreeName(*bytes, folder, baseName, extension, first);
}

Result<std::filesystem::path> GWShareManager::saveImageReplacingUnchanged(const PlatformImage& image,
                                                                          const std::filesystem::path& url,
                                                                          std::chrono::system_clock::time_point since,
                                                                          const std::string& type,
                                                                          const Value& properties) {
    auto bytes = ImageDestination::encode(image, type, properties);
    if (!bytes) {
        GWLOG(kGWLogLevelError, "%s not written: %s", url.c_str(), bytes.error().description.c_str());
        return bytes.error();
    }
    // EEXIST from here means the file changed after `since`; the bytes already encoded are then
    // reused for the new name.
    auto error = replaceFileUnchangedSince(url, *bytes, since);
    if (!error) return url;
    if (error->code != EEXIST) {
        GWLOG(kGWLogLevelError, "%s not written: %s", url.c_str(), error->description.c_str());
        return *error;
    }
    // Another writer's file came after the user's answer: it stays, ours takes the next name.
    GWLOG(kGWLogLevelInfo, "%s", error->description.c_str());
    std::string extension = url.extension().string();
    // extension() keeps its dot and candidateFileName adds one, so "photo.jpg" is taken apart into
    // "photo" and "jpg" and comes back as "photo 2.jpg".
    if (!extension.empty()) extension.erase(0, 1);
    return writeAtFreeName(*bytes, url.parent_path(), url.stem().string(), extension, 2);
}

std::string GWShareManager::candidateFileName(const std::string& baseName, const std::string& extension, uint64_t n) {
    // With NAME_MAX at 255, number 12 and "jpg" give the ending " 12.jpg" of 7 bytes and leave 248
    // for the base. An ending longer than NAME_MAX leaves 0; without the min the unsigned
    // subtraction would wrap to a huge size.
    std::string ending = n < 2 ? std::string() : " " + std::to_string(n);
    if (!extension.empty()) ending += "." + extension;
    // A name that takes all of NAME_MAX gives up the end of its base, so that the number fits.
    return fileNameCutToFit(baseName, NAME_MAX - std::min<size_t>(ending.size(), NAME_MAX)) + ending;
}

SerialQueue& GWShareManager::writerQueue() {
    static SerialQueue queue("GWShareManager writer queue");
    return queue;
}

void GWShareManager::configureCustomSharingText(const std::string& text) {
    std::lock_guard lock(gSharingTextMutex);
    gSharingText = text;
}

std::string GWShareManager::customSharingText() {
    std::lock_guard lock(gSharingTextMutex);
    return gSharingText;
}

std::vector<std::string> GWShareManager::emailArguments(const std::vector<std::string>& files,
                                                        const std::string& subject) {
    std::vector<std::string> arguments{"xdg-email"};
    // Subject "Hi" and file "a b.jpg" give xdg-email, --subject, Hi, --attach, a b.jpg: a path is
    // one element of the list, whatever spaces it has.
    if (!subject.empty()) arguments.insert(arguments.end(), {"--subject", subject});
    for (const auto& file : files) arguments.insert(arguments.end(), {"--attach", file});
    return arguments;
}

bool GWShareManager::isSharingServiceAvailable(const std::string& service) {
    return service == GWSharingService::kComposeEmail && programInPath("xdg-email");
}

void GWShareManager::performWithSharingObject(const GWSharingObject& object,
                                              std::function<void(bool, std::optional<GWError>)> finished) {
    // Captures by reference, which holds only while this call runs; the process callback below may
    // outlive it and so copies its two handlers instead.
    auto fail = [&](const std::string& why) {
        GWLOG(kGWLogLevelInfo, "sharing through %s: %s", object.sharingService.c_str(), why.c_str());
        if (finished) finished(false, GWError{kGWShareManagerErrorDomain, 1, why});
    };
    if (!isSharingServiceAvailable(object.sharingService)) return fail("not available on this system");
    // Asked for only once the service is known to be available. startHandler waits until there is
    // something to send, so a share refused before that runs neither startHandler nor endHandler.
    const auto items = object.items ? object.items() : std::vector<std::string>{};
    if (items.empty()) return fail("nothing to share");
    const auto arguments = emailArguments(items, customSharingText());
    if (object.startHandler) object.startHandler();
    auto end = object.endHandler;
    auto error = launchProcess(arguments, [finished, end](int status) {
        if (end) end();
        if (!finished) return;
        if (status == 0)
            finished(true, std::nullopt);
        else
            finished(false, GWError{kGWShareManagerErrorDomain, status, "xdg-email ended with status " + std::to_string(status)});
    });
    // This path takes the callback as not having run, and calls endHandler itself to match
    // startHandler. Were launchProcess to run the callback and also return an error, both
    // endHandler and finished would be called twice.
    if (error) {
        if (end) end();
        fail(error->description);
    }
}

}  // namespace gw
