#include "platform/services/GWServices.h"

#include <mutex>

#include "platform/bundle.h"
#include "platform/localization.h"
#include "platform/services/GWServiceUtils.h"

namespace gw {

namespace {
std::mutex containerMutex;
std::string containerId;
}  // namespace

std::string GWSLocalization::localizedStringForKey(const std::string& key, const std::string&) {
    return localizedString(key);
}

void GWSRegUtils::setAppGroupContainerId(const std::string& identifier) {
    std::lock_guard lock(containerMutex);
    if (containerId.empty()) containerId = identifier;
}

std::string GWServiceUtils::containerIdentifier() {
    std::lock_guard lock(containerMutex);
    return containerId.empty() ? std::string(Bundle::kBundleIdentifier) : containerId;
}

}  // namespace gw
