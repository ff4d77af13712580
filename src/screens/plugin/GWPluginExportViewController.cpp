/*
 * Adapts the export panel to plug-in mode by swapping its begin view for a DONE button and sending
 * that button, the menu items and the panel's end to the plug-in controller. The controller is
 * looked up from the panel's export manager on each use, so a manager set after creation is still
 * found. The commands object is made in viewDidLoad, which therefore has to run before onApply,
 * onCancel or validateMenuItem.
 */
#include "screens/plugin/GWPluginExportViewController.h"

#include "app/GWPluginController.h"
#include "screens/GWMenuController.h"
#include "screens/plugin/GWPluginExportCommands.h"

namespace gw {

void GWPluginDoneBeginView::initialize() {
    GWExportActionedBasicView::initialize();
    actionButton()->setTitle("DONE");
}

void GWPluginDoneBeginView::setExportControlsTranslucent(bool translucent) {
    actionButton()->setAlphaValue(translucent ? kTranslucentAlpha : 1.0);
}

GWPluginExportViewController::GWPluginExportViewController(QWidget* parent) : GWExportViewController(parent) {}

GWPluginExportViewController::~GWPluginExportViewController() = default;

GWPluginExportViewController* GWPluginExportViewController::create(QWidget* parent) {
    auto* panel = GWBasicView::create<GWPluginExportViewController>(parent);
    // Without a parent the panel is returned unplaced and the caller embeds it.
    if (parent) embedInContainer(panel);
    return panel;
}

std::shared_ptr<GWPluginController> GWPluginExportViewController::pluginController() const {
    // Gives null when the manager is missing or of another type; callers here test for that.
    return std::dynamic_pointer_cast<GWPluginController>(const_cast<GWPluginExportViewController*>(this)->exportManager());
}

void GWPluginExportViewController::viewDidLoad() {
    GWExportViewController::viewDidLoad();
    QPointer<GWPluginExportViewController> self(this);
    commands_ = std::make_unique<GWPluginExportCommands>(
        [self]() -> std::shared_ptr<GWPluginController> { return self ? self->pluginController() : nullptr; });
    exportInProgressView()->titleLabel()->setTitle("SAVING COPY TO LIGHTROOM");
    exportInProgressView()->titleLabel()->setSpacing(2);
}

GWView* GWPluginExportViewController::createBeginView() {
    auto* view = GWBasicView::create<GWPluginDoneBeginView>(nullptr);
    view->setDelegate(this);
    return view;
}

void GWPluginExportViewController::exportActionedBasicViewDidClickActionButton(GWExportActionedBasicView* view) {
    // Only in the begin state does the click mean DONE; in other states the button belongs to
    // another view and keeps the base handling.
    if (currentState() == GWExportStateBegin)
        onApply();
    else
        GWExportViewController::exportActionedBasicViewDidClickActionButton(view);
}

void GWPluginExportViewController::finishExport() {
    if (auto controller = pluginController()) controller->cancelPlugin();
}

void GWPluginExportViewController::onApply() { commands_->onApply(); }

void GWPluginExportViewController::onCancel() { commands_->onCancel(); }

bool GWPluginExportViewController::validateMenuItem(QAction* item) const {
    const QString action = GWMenuController::actionOfItem(item);
    const bool applyOrCancel = action == "applyPlugin" || action == "cancelPlugin";
    auto controller = pluginController();
    const bool processing = controller && controller->isProcessing();
    // The || stops GWMenuController from being asked about Apply and Cancel, whose answer depends
    // on processing alone.
    return commands_->validateMenuItem(applyOrCancel,
                                       applyOrCancel || GWMenuController::validateMenuItem(item, 0, processing));
}

}  // namespace gw
