#pragma once
// The screens of the photo modes, made for the main window controller: the single-photo
// screen for one photo and the gallery for several.
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace gw {

class GWGlintwellWindowController;
class GWQuickPreviewSingleImageScreen;

// A new single-photo screen showing the photo.
QWidget* makeSingleImageScreen(GWGlintwellWindowController* controller, const std::string& path);
// The single-photo screen the gallery's quick preview shows a photo in (set as its screen
// factory with the gallery); without export controls when hideExportButton is set.
std::unique_ptr<GWQuickPreviewSingleImageScreen> makeQuickPreviewScreen(bool hideExportButton);
// A new gallery screen of the controller's photos.
QWidget* makeGalleryScreen(GWGlintwellWindowController* controller);
// Tells a gallery screen that the photo list changed (it reloads).
void updateGalleryScreen(GWGlintwellWindowController* controller, QWidget* screen);


}  // namespace gw
