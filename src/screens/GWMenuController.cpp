#include "screens/GWMenuController.h"

#include <QMetaObject>

#include "app/GWApp.h"
#include "app/GWSoundManager.h"
#include "platform/log.h"
#include "platform/process_launch.h"
#include "screens/web/GWGlintwellURL.h"
#include "screens/web/GWWebWindowController.h"
#include "ui/GWLabel.h"
#include "ui/GWServices.h"

namespace gw {

namespace {
constexpr const char* kActionProperty = "gwAction";
constexpr const char* kTargetProperty = "gwTarget";
constexpr const char* kTagProperty = "gwTag";

QPointer<QObject>& responder() {
    static QPointer<QObject> r;
    return r;
}
}  // namespace

void GWMenuController::setFirstResponder(QObject* r) { responder() = r; }
QObject* GWMenuController::firstResponder() { return responder(); }

QAction* GWMenuController::itemWithTitle(const QString& titleKey, const char* action, QObject* target,
                                         QObject* parent, const QKeySequence& key, int64_t tag) {
    auto* item = new GWMenuItem(titleKey, parent);
    item->setProperty(kActionProperty, QString::fromLatin1(action));
    item->setProperty(kTagProperty, QVariant::fromValue<qint64>(tag));
    item->setProperty(kTargetProperty, QVariant::fromValue<QObject*>(target));
    if (!key.isEmpty()) {
        item->setShortcut(key);
        item->setShortcutContext(Qt::ApplicationShortcut);
    }
    QPointer<QObject> weakTarget(target);
    const bool hasTarget = target != nullptr;
    QObject::connect(item, &QAction::triggered, item, [item, weakTarget, hasTarget, name = QByteArray(action)] {
        QObject* receiver = hasTarget ? weakTarget.data() : firstResponder();
        if (!receiver) return;
        QMetaObject::invokeMethod(receiver, name.constData(), Qt::DirectConnection, Q_ARG(QAction*, item));
    });
    return item;
}

QString GWMenuController::actionOfItem(const QAction* item) {
    return item ? item->property(kActionProperty).toString() : QString();
}

int64_t GWMenuController::tagOfItem(const QAction* item) {
    return item ? item->property(kTagProperty).value<qint64>() : 0;
}

QMenu* GWMenuController::glintwellTitleBarMenuWithTarget(QObject* target) {
    return GWApp::isPluginMode() ? glintwellTitleBarPluginMenuWithTarget(target)
                                 : glintwellTitleBarMainAppMenuWithTarget(target);
}

QMenu* GWMenuController::glintwellTitleBarMainAppMenuWithTarget(QObject* target) {
    auto* menu = new GWMenu();
    menu->addAction(itemWithTitle("Import More...", "onOpenFilesMenuItem", target, menu));
    menu->addAction(itemWithTitle("Start Over", "onStartOverMenuItem", target, menu, QKeySequence("Ctrl+N")));
    menu->addSeparator();
    menu->addAction(itemWithTitle("Support", "onHelpMenuItem", target, menu, {}, kGWHelpSupportTag));
    menu->addSeparator();
    menu->addAction(itemWithTitle("About Glintwell", "showAbout", target, menu));
    menu->addAction(itemWithTitle("Quit Glintwell", "exitApp", nullptr, menu, QKeySequence("Ctrl+Q")));
    return menu;
}

QMenu* GWMenuController::glintwellTitleBarPluginMenuWithTarget(QObject* target) {
    auto* menu = new GWMenu();
    menu->addAction(itemWithTitle("Apply", "applyPlugin", target, menu));
    menu->addAction(itemWithTitle("Cancel", "cancelPlugin", target, menu));
    return menu;
}

bool GWMenuController::validateMenuItem(QAction* item, size_t pathCount, bool isProcessing) {
    if (!item) return false;
    const bool plugin = GWApp::isPluginMode();
    const QString action = actionOfItem(item);
    if (action == "onOpenFilesMenuItem") item->setVisible(plugin || pathCount == 1);
    if (action == "onStartOverMenuItem") item->setVisible(plugin || pathCount > 0);
    if (action == "onOpenFilesMenuItem" || action == "onStartOverMenuItem" || action == "onShareMenuItem")
        return pathCount > 0 && !plugin && !isProcessing;
    if (action == "onEnableDisableSoundItem")
        item->setText(GWSLocalization::localizedStringForKey(GWSoundManager::soundsDisabled() ? "Enable Sounds"
                                                                                                : "Disable Sounds"));
    return true;
}

void GWMenuController::validateMenu(QMenu* menu, size_t pathCount, bool isProcessing) {
    if (!menu) return;
    for (QAction* item : menu->actions())
        if (!item->isSeparator()) item->setEnabled(validateMenuItem(item, pathCount, isProcessing));
}

bool GWMenuController::openAddress(const std::string& address) {
    if (auto error = launchProcess({"xdg-open", address})) {
        GWLOG(kGWLogLevelError, "Cannot open %s: %s", address.c_str(), error->description.c_str());
        return false;
    }
    return true;
}

// The help pages live on the one host of the product's pages, as plain addresses.
static std::string helpAddress(const char* path) { return GWGlintwellURL::URLWithPath(path, {}, true).toStdString(); }

void GWMenuController::helpMenuActionForItem(const QAction* item) {
    switch (tagOfItem(item)) {
        case kGWHelpInAppTag: openAddress(helpAddress("rd/inapp_help")); break;
        case kGWHelpWelcomeTutorialTag: GWLOG(kGWLogLevelInfo, "GWHelpMenuItemShowWelcomeTutorial"); break;
        case kGWHelpSupportTag: openAddress(helpAddress("rd/support")); break;
        case kGWHelpFeedbackTag: GWFeedbackWebWindowController::showNew(); break;
        case kGWHelpSuggestFeatureTag: openAddress(helpAddress("rd/suggest-feature")); break;
        default: break;
    }
}

}  // namespace gw
