/*
 * Builds the title-bar and main menus, routes their clicks and decides which items show and are
 * enabled. Items carry an action name and a tag as properties. A click goes to the active window's
 * controller if that has a slot of the name, else to the item's target, or to the first responder
 * when the item was made without a target. The loaded main menu is held in one weak pointer, so
 * loading must come before tag lookups, filling the Share submenu or lending shortcuts to a
 * window. setWindowController enables the first route; presentMainMenuInWindow adds the title-bar
 * click and F10.
 */
#include "screens/GWMenuController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMetaObject>
#include <QPixmap>

#include <algorithm>

#include "app/GWApp.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWSoundManager.h"
#include "platform/log.h"
#include "app/GWExportDatasource.h"
#include "platform/services/GWSPluginModeManager.h"
#include "ui/GWDesktopProgram.h"
#include "screens/export/GWExportIcons.h"
#include "screens/web/GWGlintwellURL.h"
#include "screens/web/GWWebWindowController.h"
#include "ui/GWLabel.h"
#include "ui/GWServices.h"
#include "ui/GWTopBar.h"

namespace gw {

namespace {
constexpr const char* kActionProperty = "gwAction";
constexpr const char* kTargetProperty = "gwTarget";
constexpr const char* kTagProperty = "gwTag";
constexpr const char* kWindowControllerProperty = "gwWindowController";

// Weak, so a responder that was destroyed reads as null and the click is dropped.
QPointer<QObject>& responder() {
    static QPointer<QObject> r;
    return r;
}

// Weak as well: the menu belongs to the owner given at loading, and lookups find nothing once it
// is deleted.
QPointer<QMenu>& loadedMainMenu() {
    static QPointer<QMenu> m;
    return m;
}

// Submenu entries are not made by itemWithTitle, so they get their tag here; without it
// itemWithTag could not find them.
void setTag(QAction* item, int64_t tag) { item->setProperty(kTagProperty, QVariant::fromValue<qint64>(tag)); }

// Depth first, an item before its submenu's items, and the first match wins. Items without a tag
// read as 0, so a search for 0 finds the first untagged one, possibly a separator.
QAction* findTag(QMenu* menu, int64_t tag) {
    if (!menu) return nullptr;
    for (QAction* item : menu->actions()) {
        if (GWMenuController::tagOfItem(item) == tag) return item;
        if (QAction* inner = findTag(item->menu(), tag)) return inner;
    }
    return nullptr;
}

// Opens the main menu on a right click on the window's title bar.
class GWMainMenuPresenter : public QObject {
public:
    // Parented to the window, which frees it; the raw window_ pointer relies on that.
    GWMainMenuPresenter(QWidget* window, std::function<void()> willShow)
        : QObject(window), window_(window), willShow_(std::move(willShow)) {}
    void popUp(QPoint global) {
        QMenu* menu = GWMenuController::mainMenu();
        if (!menu) return;
        // Runs before the menu opens, so the caller can bring its items up to date first.
        if (willShow_) willShow_();
        menu->popup(global);
    }
    // Below the title bar, at the window's left edge.
    QPoint belowTitleBar() const {
        // Several bars may exist under the window; hidden ones are skipped, and with none visible
        // the bar's fixed height is used instead.
        for (auto* bar : window_->findChildren<GWGlintwellTopBarView*>())
            if (bar->isVisible()) return bar->mapToGlobal(QPoint(0, bar->height()));
        return window_->mapToGlobal(QPoint(0, GWGlintwellTopBarView::kHeight));
    }

protected:
    // A right click that no child took reaches the window, at the window's coordinates.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != window_ || e->type() != QEvent::ContextMenu) return false;
        const auto* click = static_cast<QContextMenuEvent*>(e);
        // childAt gives the innermost child under the click, which may be a button or label inside
        // the bar, so its parents are searched up to the window. Clicks elsewhere return false and
        // keep their normal handling.
        for (QObject* o = window_->childAt(click->pos()); o && o != window_; o = o->parent())
            if (qobject_cast<GWGlintwellTopBarView*>(o)) {
                popUp(click->globalPos());
                return true;
            }
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> willShow_;
};

// The active window's controller when it has the action's slot.
QObject* activeWindowControllerFor(const QByteArray& action) {
    // Null while no window of the application is active; the click then falls to the target or
    // first responder.
    QWidget* window = QApplication::activeWindow();
    if (!window) return nullptr;
    QObject* controller = window->property(kWindowControllerProperty).value<QPointer<QObject>>().data();
    if (!controller) return nullptr;
    // Methods are looked up by full signature: "showAbout" becomes "showAbout(QAction*)". A method
    // that is not a slot, signal or Q_INVOKABLE, or takes other arguments, is not found here.
    const QByteArray slot = QMetaObject::normalizedSignature(action + "(QAction*)");
    return controller->metaObject()->indexOfMethod(slot) >= 0 ? controller : nullptr;
}
}  // namespace

void GWMenuController::setWindowController(QWidget* window, QObject* controller) {
    // Stored as a QPointer, so the property reads as null after the controller is destroyed.
    if (window) window->setProperty(kWindowControllerProperty, QVariant::fromValue(QPointer<QObject>(controller)));
}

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
        // Works from any window of the application, not just the one holding the item.
        item->setShortcutContext(Qt::ApplicationShortcut);
    }
    QPointer<QObject> weakTarget(target);
    // Remembered apart from the weak pointer to tell "no target" from "target destroyed": the
    // first goes to the first responder, the second does nothing.
    const bool hasTarget = target != nullptr;
    // The item is also the connection's context, so the captured pointer cannot outlive it; the
    // name is copied, so the action string need not stay alive.
    QObject::connect(item, &QAction::triggered, item, [item, weakTarget, hasTarget, name = QByteArray(action)] {
        QObject* receiver = activeWindowControllerFor(name);
        if (!receiver) receiver = hasTarget ? weakTarget.data() : firstResponder();
        if (!receiver) return;
        // A direct call: the slot has run by the time triggered returns, and it gets the item that
        // was clicked.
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
    // The mode is read once, when the menu is built; a menu made earlier does not follow it.
    // Either menu has no parent, so the caller must free it.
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
    // With no target, this goes to the first responder unless the active window's controller has
    // an exitApp slot.
    menu->addAction(itemWithTitle("Quit Glintwell", "exitApp", nullptr, menu, QKeySequence("Ctrl+Q")));
    return menu;
}

QMenu* GWMenuController::glintwellTitleBarPluginMenuWithTarget(QObject* target) {
    auto* menu = new GWMenu();
    menu->addAction(itemWithTitle("Apply", "applyPlugin", target, menu));
    menu->addAction(itemWithTitle("Cancel", "cancelPlugin", target, menu));
    return menu;
}

// Owned by the given owner, submenus included. Loading again makes the new menu the one all
// lookups use, but does not delete the earlier one.
QMenu* GWMenuController::loadMainMenuWithTarget(QObject* target, QWidget* owner) {
    auto* menu = new GWMenu(QString(), owner);
    auto* app = new GWMenu(QStringLiteral("Glintwell"), menu);
    setTag(app->menuAction(), kGWAppMenuItemTag);
    app->addAction(itemWithTitle("About Glintwell", "showAbout", target, app));
    app->addSeparator();
    app->addAction(itemWithTitle("Install Plug-in...", "installPlugins", target, app, {}, kGWInstallPluginMenuItemTag));
    app->addAction(itemWithTitle("Disable Sounds", "onEnableDisableSoundItem", target, app));
    app->addAction(itemWithTitle("Tell a Friend...", "onTellFriendItem", target, app));
    app->addSeparator();
    app->addAction(itemWithTitle("Quit Glintwell", "exitApp", nullptr, app));
    menu->addMenu(app);

    auto* file = new GWMenu(QStringLiteral("File"), menu);
    setTag(file->menuAction(), kGWFileMenuItemTag);
    file->addAction(itemWithTitle("Open...", "addImages", nullptr, file, QKeySequence(QStringLiteral("Ctrl+O"))));
    // Left empty here; createShareMenuWithTarget fills it.
    auto* share = new GWMenu(QStringLiteral("Share"), file);
    setTag(share->menuAction(), kGWShareMenuItemTag);
    file->addMenu(share);
    file->addSeparator();
    // No shortcut here: Ctrl+N is on the title-bar menu's item, and Qt treats one key on two
    // active items as ambiguous and triggers neither.
    file->addAction(itemWithTitle("Start Over", "onStartOverMenuItem", target, file));
    file->addSeparator();
    file->addAction(itemWithTitle("Close", "performClose", target, file, QKeySequence(QStringLiteral("Ctrl+W")),
                                  kGWCloseMenuItemTag));
    menu->addMenu(file);

    auto* help = new GWMenu(QStringLiteral("Help"), menu);
    help->addAction(itemWithTitle("Glintwell Help", "onHelpMenuItem", target, help, {}, kGWHelpInAppTag));
    help->addAction(itemWithTitle("Support", "onHelpMenuItem", target, help, {}, kGWHelpSupportTag));
    help->addAction(itemWithTitle("Send Feedback...", "onHelpMenuItem", target, help, {}, kGWHelpFeedbackTag));
    help->addAction(
        itemWithTitle("Suggest a Feature...", "onHelpMenuItem", target, help, {}, kGWHelpSuggestFeatureTag));
    menu->addMenu(help);

    loadedMainMenu() = menu;
    return menu;
}

QMenu* GWMenuController::mainMenu() { return loadedMainMenu(); }

QAction* GWMenuController::itemWithTag(int64_t tag) { return findTag(mainMenu(), tag); }

QMenu* GWMenuController::fileMenu() {
    QAction* item = fileMenuItem();
    return item ? item->menu() : nullptr;
}

QMenu* GWMenuController::editMenu() {
    QAction* item = editMenuItem();
    return item ? item->menu() : nullptr;
}

QMenu* GWMenuController::appMenu() {
    QAction* item = itemWithTag(kGWAppMenuItemTag);
    return item ? item->menu() : nullptr;
}

// Keeps the File items with the given tags, ordered by tag, and deletes the rest. Separators have
// tag 0, so they go too unless 0 is in the set.
void GWMenuController::eraseFileMenuExceptItems(const std::set<int64_t>& tags) {
    QMenu* file = fileMenu();
    if (!file) return;
    std::vector<QAction*> kept;
    // actions() returns a copy of the list, so removing items inside the loop is fine.
    for (QAction* item : file->actions()) {
        file->removeAction(item);
        if (tags.count(tagOfItem(item))) {
            kept.push_back(item);
            continue;
        }
        // Gone with its key equivalent, as a menu item removed from its menu; a submenu's
        // item goes with its submenu.
        if (QMenu* submenu = item->menu(); submenu && submenu->parent() == file) delete submenu;
        else if (item->parent() == file) delete item;
    }
    // Stable, so kept items sharing a tag stay in their old order.
    std::stable_sort(kept.begin(), kept.end(), [](QAction* a, QAction* b) { return tagOfItem(a) < tagOfItem(b); });
    for (QAction* item : kept) file->addAction(item);
}

void GWMenuController::mainMenuNeedUpdate() {
    // Only hidden, not removed, so a later call outside plug-in mode can show it again.
    if (QAction* install = installPluginMenuItem()) install->setVisible(!GWApp::isPluginMode());
}

// Lowercases everything, then raises the first character of each word, where only white space
// starts a word: "SEND BY E-MAIL" becomes "Send By E-mail", and a letter after an opening bracket
// stays small.
QString GWMenuController::capitalizedString(const QString& text) {
    QString out = text.toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        if (wordStart && c.isLetterOrNumber()) c = c.toUpper();
        wordStart = c.isSpace();
    }
    return out;
}

QMenu* GWMenuController::createShareMenuWithTarget(QObject* target) {
    QAction* shareItem = shareMenuItem();
    QMenu* share = shareItem ? shareItem->menu() : nullptr;
    if (!share) return nullptr;
    // The old items belong to this submenu, so clear() deletes them unless another widget also
    // shows them; refilling does not pile up entries.
    share->clear();
    for (const GWExportMenuItem& entry : GWExportDatasource::exportItems()) {
        QAction* item = itemWithTitle(capitalizedString(QString::fromStdString(entry.title)), "onShareMenuItem", target,
                                      share);
        // No sharing service of the platform draws icons here: every target shows its own.
        const QImage icon = GWExportIcons::imageNamed(QString::fromStdString(entry.imageName));
        if (!icon.isNull()) item->setIcon(QIcon(QPixmap::fromImage(icon)));
        // Every entry has the same action, so the item carries what tells the targets apart. The
        // title here keeps its original capitals, unlike the one shown.
        item->setData(QVariantMap{{"title", QString::fromStdString(entry.title)},
                                  {"imageName", QString::fromStdString(entry.imageName)},
                                  {"type", QVariant::fromValue<qulonglong>(entry.type)}});
        share->addAction(item);
    }
    return share;
}

// Call it after the main menu is loaded: only the items directly in the File menu at that moment
// lend the window their shortcuts, not those of its submenus.
void GWMenuController::presentMainMenuInWindow(QWidget* window, std::function<void()> willShow) {
    if (!window) return;
    auto* presenter = new GWMainMenuPresenter(window, std::move(willShow));
    window->installEventFilter(presenter);
    auto* open = new QAction(window);
    open->setShortcut(QKeySequence(Qt::Key_F10));
    open->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(open, &QAction::triggered, presenter, [presenter] { presenter->popUp(presenter->belowTitleBar()); });
    // A shortcut is live only while its action belongs to a widget, so F10 would do nothing
    // without this.
    window->addAction(open);
    // The main menu's own shortcuts work without opening it.
    if (QMenu* file = fileMenu())
        for (QAction* item : file->actions())
            if (!item->shortcut().isEmpty()) window->addAction(item);
}

// Sets visibility and text directly, but returns the enabled state for the caller to apply.
// Outside plug-in mode, 0 photos hide both Import More and Start Over, 1 shows both, and 3 show
// only Start Over; whatever is visible of them stays disabled while processing runs. In plug-in
// mode both are visible but disabled.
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
    // Other items, and submenu entries, which have no action name, stay enabled.
    return true;
}

void GWMenuController::validateMenu(QMenu* menu, size_t pathCount, bool isProcessing) {
    validateMenu(menu, [&](QAction* item) { return validateMenuItem(item, pathCount, isProcessing); });
}

void GWMenuController::validateMenu(QMenu* menu, const std::function<bool(QAction*)>& validate) {
    if (!menu) return;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        item->setEnabled(validate(item));
        // A plain item has a null menu, which ends the recursion at once. A submenu's items are
        // validated even when its own entry was just disabled.
        validateMenu(item->menu(), validate);
    }
}

bool GWMenuController::openAddress(const std::string& address) {
    // Nothing else would show, whether no browser starts or the one started gives up: the user
    // hears why, as when a folder cannot be shown.
    return startDesktopProgram({"xdg-open", address}, [address](const std::string& why) {
        // The address was copied into this callback, since a started browser can fail after
        // openAddress has returned.
        GWLOG(kGWLogLevelError, "Cannot open %s: %s", address.c_str(), why.c_str());
        GWGlintwellAlerts::showAlertPageCannotBeOpened(address);
    });
}

// The help pages live on the one host of the product's pages, as plain addresses.
static std::string helpAddress(const char* path) { return GWGlintwellURL::URLWithPath(path, {}, true).toStdString(); }

void GWMenuController::helpMenuActionForItem(const QAction* item) {
    // The help items share one action, so the tag alone picks the page. A null item reads as tag
    // 0.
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
