#pragma once
// The services framework calls of the application: localisation, the application-group
// container identifier and the notification names the application and the framework share.
// Logging is GWLog (platform/log.h); the container identifier's prefix is
// GWServiceUtils::containerIdentifier.
#include <string>

#include "platform/services/GWServicesNotifications.h"

namespace gw {

class GWSLocalization {
public:
    // The key's text for the user; the key itself without a translation. The comment is for
    // translators only.
    static std::string localizedStringForKey(const std::string& key, const std::string& comment = {});
};

class GWSRegUtils {
public:
    // Taken once at start (the group's folder becomes the shared container of logs and group
    // defaults); later calls, and a name that is not a plain file name, are ignored.
    static void setAppGroupContainerId(const std::string& identifier);
};

}  // namespace gw
