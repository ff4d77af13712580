/*
 * Answers mode questions from two sources: an atomic flag that starts false, and the plug-in
 * manager, asked on each call.
 */
#include "app/GWAppMode.h"

#include <atomic>

#include "platform/services/GWSPluginModeManager.h"

namespace gw {
namespace {
std::atomic<bool> gPhotosExtension{false};
}

bool isPhotosExtensionMode() { return gPhotosExtension; }
void setPhotosExtensionMode(bool photosExtension) { gPhotosExtension = photosExtension; }
bool isPluginModeMode() { return GWSPluginModeManager::sharedManager().isPluginMode(); }

}  // namespace gw
