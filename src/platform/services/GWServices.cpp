/*
 * Passes text lookups on by key alone and hands the application-group identifier to the path
 * layer, at most one accepted per process.
 */
#include "platform/services/GWServices.h"

#include <mutex>

#include "platform/localization.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/services/GWServiceUtils.h"

namespace gw {

namespace {
std::mutex containerMutex;
bool containerRegistered = false;
}  // namespace

std::string GWSLocalization::localizedStringForKey(const std::string& key, const std::string&) {
    return localizedString(key);
}

void GWSRegUtils::setAppGroupContainerId(const std::string& identifier) {
    std::lock_guard lock(containerMutex);
    if (containerRegistered) return;
    if (!paths::setGroupContainerIdentifier(identifier)) {
        GWLOG(kGWLogLevelError, "Refused application-group identifier '%s'", identifier.c_str());
        return;
    }
    // Set only once an identifier is accepted, so a refused one leaves a later call free to try
    // again.
    containerRegistered = true;
}

std::string GWServiceUtils::containerIdentifier() { return "group"; }

}  // namespace gw
