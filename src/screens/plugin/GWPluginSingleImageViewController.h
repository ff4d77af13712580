#pragma once
// Plug-in mode's single-photo screen: the same screen with plug-in mode's export bar (DONE
// writes the photo back to the host), or with no export bar at all.
#include <QAction>

#include <memory>

#include "screens/export/GWExportSingleImageViewController.h"

namespace gw {

class GWExportManagable;

class GWPluginSingleImageViewController : public GWExportSingleImageViewController {
    Q_OBJECT
public:
    using GWExportSingleImageViewController::GWExportSingleImageViewController;

    // With plug-in mode's export bar working for manager (the plug-in controller).
    static GWPluginSingleImageViewController* initWithOriginalImage(const QImage& image,
                                                                    std::shared_ptr<GWExportManagable> manager,
                                                                    QWidget* parent = nullptr);
    // Without any export bar when hideExportButton is set.
    static GWPluginSingleImageViewController* initWithOriginalImage(const QImage& image, bool hideExportButton,
                                                                    QWidget* parent = nullptr);
    // Answered by the export bar; nothing is enabled without one.
    bool answersValidateMenuItem() const override { return true; }
    bool validateMenuItem(QAction* item) override;

protected:
    GWExportViewController* createExportViewController() override;

private:
    std::shared_ptr<GWExportManagable> pluginExportManager_;
    bool hideExportButton_ = false;
};

}  // namespace gw
