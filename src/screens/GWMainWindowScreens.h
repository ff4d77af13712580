#pragma once
// The screens of the photo modes, made for the main window controller: the single-photo
// screen for one photo and the gallery for several. Until the single-photo screen exists a
// plain screen naming the photo stands in for it.
#include <QWidget>

#include <string>
#include <vector>

namespace gw {

class GWGlintwellWindowController;

// A new single-photo screen showing the photo.
QWidget* makeSingleImageScreen(GWGlintwellWindowController* controller, const std::string& path);
// A new gallery screen of the controller's photos.
QWidget* makeGalleryScreen(GWGlintwellWindowController* controller);
// Tells a gallery screen that the photo list changed (it reloads).
void updateGalleryScreen(GWGlintwellWindowController* controller, QWidget* screen);

// What stands in for a photo screen: a dark screen naming its photos.
class GWPhotoListScreen : public QWidget {
    Q_OBJECT
public:
    GWPhotoListScreen(int64_t mode, std::vector<std::string> paths, QWidget* parent = nullptr);
    int64_t mode() const { return mode_; }
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int64_t mode_;
    std::vector<std::string> paths_;
};

}  // namespace gw
