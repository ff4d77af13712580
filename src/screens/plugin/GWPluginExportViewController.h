#pragma once
// Plug-in mode's export bar: instead of the export menu a DONE button that writes the results
// back to the host (Apply), the main window's Apply and Cancel items while it exists, and
// "SAVING COPY TO LIGHTROOM" while the results are written. Its export manager is the plug-in
// controller; ending the export ends plug-in mode.
#include <QAction>

#include <memory>

#include "screens/export/GWExportBeginView.h"
#include "screens/export/GWExportStateViews.h"
#include "screens/export/GWExportViewController.h"

namespace gw {

class GWPluginController;
class GWPluginExportCommands;

// The DONE button of plug-in mode, translucent and inactive while the photo is processed.
class GWPluginDoneBeginView : public GWExportActionedBasicView, public GWExportViewControlsTranslucent {
    Q_OBJECT
public:
    static constexpr double kTranslucentAlpha = 0.3;
    using GWExportActionedBasicView::GWExportActionedBasicView;
    void initialize() override;
    QSize actionButtonSize() const override { return {123, 44}; }
    void setExportControlsTranslucent(bool translucent) override;
};

class GWPluginExportViewController : public GWExportViewController {
    Q_OBJECT
public:
    explicit GWPluginExportViewController(QWidget* parent = nullptr);
    ~GWPluginExportViewController() override;
    // Made, set up and shown in parent (filling it when it has one).
    static GWPluginExportViewController* create(QWidget* parent = nullptr);

    void viewDidLoad() override;
    GWView* createBeginView() override;
    void exportActionedBasicViewDidClickActionButton(GWExportActionedBasicView* view) override;
    // The panel's end is the end of plug-in mode.
    void finishExport() override;
    void onApply();
    void onCancel();
    // Apply and Cancel while nothing is written; every other item also asks the menu controller.
    bool validateMenuItem(QAction* item) const;

private:
    std::shared_ptr<GWPluginController> pluginController() const;
    std::unique_ptr<GWPluginExportCommands> commands_;
};

}  // namespace gw
