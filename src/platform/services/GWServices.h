#pragma once
// The services framework calls of the application: localisation, the application-group
// container identifier and the notification names the application and the framework share.
// Logging is GWLog (platform/log.h); the container identifier is
// GWServiceUtils::containerIdentifier.
#include <string>

namespace gw {

// Posted by the application when it is about to quit.
inline constexpr const char* kGWApplicationWillTerminateNotification = "kGWApplicationWillTerminateNotification";
// Posted by the framework when the user chose to leave the application.
inline constexpr const char* kGWExitAppClickedNotificationName = "GWExitAppClickedNotificationName";

class GWSLocalization {
public:
    // The key's text for the user; the key itself without a translation. The comment is for
    // translators only.
    static std::string localizedStringForKey(const std::string& key, const std::string& comment = {});
};

class GWSRegUtils {
public:
    // Taken once at start; later calls are ignored.
    static void setAppGroupContainerId(const std::string& identifier);
};

}  // namespace gw
