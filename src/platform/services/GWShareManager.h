#pragma once
// The image writer and the sharing hand-off of the services framework. Files are written
// to a temporary name in the target folder and renamed into place, so a reader (or a
// crash) never leaves a half-written file under the final name. Export writes run on one
// serial writer queue, in the order they were queued, off the GUI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/imaging/image_source.h"
#include "platform/queue.h"
#include "platform/result.h"
#include "platform/value.h"

namespace gw {

// Sharing services by their platform names; only e-mail has a counterpart here.
namespace GWSharingService {
inline constexpr const char* kPostImageOnFlickr = "com.apple.share.Flickr.post";
inline constexpr const char* kComposeEmail = "com.apple.share.Mail.compose";
inline constexpr const char* kPostOnFacebook = "com.apple.share.Facebook.post";
inline constexpr const char* kPostOnTwitter = "com.apple.share.Twitter.post";
}  // namespace GWSharingService

inline constexpr const char* kGWShareManagerErrorDomain = "com.kestrova.glintwell.share";

// What to share and through which service; the handlers run around the hand-off.
struct GWSharingObject {
    std::function<std::vector<std::string>()> items;  // file paths
    std::string sharingService;
    std::function<void()> startHandler;
    std::function<void()> endHandler;
};

class GWShareManager {
public:
    // Writes the bitmap as a file of the type with the properties at url, replacing a file
    // that is there. Nothing on success; on failure the reason (also logged), and url keeps
    // what it held before.
    static std::optional<GWError> saveImage(const PlatformImage& image, const std::filesystem::path& url,
                                            const std::string& type, const Value& properties);

    // Writes into folder under the first free candidate name (candidateFileName) from
    // number first on, never replacing a file; a name another writer takes meanwhile is
    // passed over. Answers the path written.
    static Result<std::filesystem::path> saveImageAtFreeName(const PlatformImage& image,
                                                             const std::filesystem::path& folder,
                                                             const std::string& baseName, const std::string& extension,
                                                             uint64_t first, const std::string& type,
                                                             const Value& properties);

    // Writes url, replacing the file there only when it has not changed since `since` (when
    // the user agreed to replace it); a file changed later stays and the next free name
    // ("base 2.ext", ...) is taken. Answers the path written.
    static Result<std::filesystem::path> saveImageReplacingUnchanged(const PlatformImage& image,
                                                                     const std::filesystem::path& url,
                                                                     std::chrono::system_clock::time_point since,
                                                                     const std::string& type, const Value& properties);

    // "base.ext" for n below 2, else "base n.ext"; the base cut short (before a character) where
    // the whole would not fit within NAME_MAX.
    static std::string candidateFileName(const std::string& baseName, const std::string& extension, uint64_t n);

    // The queue that every export write runs on.
    static SerialQueue& writerQueue();

    // The text a share adds for the services that take one.
    static void configureCustomSharingText(const std::string& text);
    static std::string customSharingText();
    // Hands the object's items to its service. finished(true) when the service took them,
    // finished(false, error) when it is unavailable or failed; called once, on a background
    // thread or (for an unavailable service) before this returns.
    static void performWithSharingObject(const GWSharingObject& object,
                                         std::function<void(bool shared, std::optional<GWError> error)> finished);
    // The e-mail hand-off: xdg-email with the subject text (when any) and every file as its
    // own --attach argument.
    static std::vector<std::string> emailArguments(const std::vector<std::string>& files, const std::string& subject);
    // Whether a service has a counterpart on this system.
    static bool isSharingServiceAvailable(const std::string& service);
};

}  // namespace gw
