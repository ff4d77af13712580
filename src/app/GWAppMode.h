#pragma once
// The setting the program runs in: standalone, as the one-photo editing extension, or as a
// host photo manager's external editor (plug-in mode). The program's entry sets the first
// at start; plug-in mode is the services' (GWSPluginModeManager).
namespace gw {

bool isPhotosExtensionMode();
void setPhotosExtensionMode(bool photosExtension);
bool isPluginModeMode();

}  // namespace gw
