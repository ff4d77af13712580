#pragma once
// The menus of the main window: the title-bar menu (the standalone variant and plug-in
// mode's Apply/Cancel), the main menu (application, File with its Share submenu, Help), the
// help actions by tag and the enabling, hiding and retitling of items. Menus live in the
// window; an item's action is the name of a slot of its target (a slot taking the sending
// QAction*), sent when the item is triggered. Items without a target go to the application
// delegate.
#include <QAction>
#include <QMenu>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace gw {

// Item tags (64-bit: two of them do not fit an int).
inline constexpr int64_t kGWFileMenuItemTag = 4;
inline constexpr int64_t kGWEditMenuItemTag = 8617;
inline constexpr int64_t kGWShareMenuItemTag = 1256893;
inline constexpr int64_t kGWCloseMenuItemTag = 102;
inline constexpr int64_t kGWAppMenuItemTag = 170913133409;
inline constexpr int64_t kGWInstallPluginMenuItemTag = 170913133442;
inline constexpr int64_t kGWHelpInAppTag = 986645;
inline constexpr int64_t kGWHelpWelcomeTutorialTag = 986655;
inline constexpr int64_t kGWHelpSupportTag = 986665;
inline constexpr int64_t kGWHelpFeedbackTag = 986675;
inline constexpr int64_t kGWHelpSuggestFeatureTag = 986685;

inline constexpr const char* kGWApplyPluginNotificationName = "GWApplyPluginNotificationName";
inline constexpr const char* kGWCancelPluginNotificationName = "GWCancelPluginNotificationName";

class GWMenuController {
public:
    // The application delegate: receiver of items without a target ("Quit Glintwell").
    static void setFirstResponder(QObject* responder);
    static QObject* firstResponder();

    // The controller of a window: while the window is active, an action it answers goes to
    // it before the item's target (the quick preview's Start Over).
    static void setWindowController(QWidget* window, QObject* controller);

    // An item whose action is sent to target (null: the first responder), unless the active
    // window's controller answers it.
    static QAction* itemWithTitle(const QString& titleKey, const char* action, QObject* target, QObject* parent,
                                  const QKeySequence& key = {}, int64_t tag = 0);
    static QString actionOfItem(const QAction* item);
    static int64_t tagOfItem(const QAction* item);

    // Made anew; the plug-in variant in plug-in mode.
    static QMenu* glintwellTitleBarMenuWithTarget(QObject* target);
    static QMenu* glintwellTitleBarMainAppMenuWithTarget(QObject* target);
    static QMenu* glintwellTitleBarPluginMenuWithTarget(QObject* target);

    // The main menu, made by the window that shows it and owned by it (the last one made is
    // the one the look-ups below search): "Glintwell" (about, the host's plug-in, sounds,
    // tell a friend, quit), "File" (open, Share, start over, close) and "Help". The window's edit
    // fields have their own context menus, so there is no Edit menu.
    static QMenu* loadMainMenuWithTarget(QObject* target, QWidget* owner);
    static QMenu* mainMenu();
    // The plug-in install item is hidden in plug-in mode, shown otherwise.
    static void mainMenuNeedUpdate();
    // Fills the Share item's submenu with the export targets that work here; null when the
    // main menu has no Share item.
    static QMenu* createShareMenuWithTarget(QObject* target);
    // The title, as the platform's capitalizedString gives it: each word's first letter in
    // capitals, the rest in small letters.
    static QString capitalizedString(const QString& text);
    // Look-ups by tag in the main menu; null when it has no such item.
    static QAction* itemWithTag(int64_t tag);
    static QAction* fileMenuItem() { return itemWithTag(kGWFileMenuItemTag); }
    static QAction* editMenuItem() { return itemWithTag(kGWEditMenuItemTag); }
    static QAction* shareMenuItem() { return itemWithTag(kGWShareMenuItemTag); }
    static QAction* installPluginMenuItem() { return itemWithTag(kGWInstallPluginMenuItemTag); }
    static QMenu* fileMenu();
    static QMenu* editMenu();
    static QMenu* appMenu();
    // Removes from the File menu every item whose tag is not in tags and puts the others back
    // in ascending order of their tags.
    static void eraseFileMenuExceptItems(const std::set<int64_t>& tags);
    static void eraseFileMenuExceptCloseItem() { eraseFileMenuExceptItems({kGWCloseMenuItemTag}); }
    // The window has no menu bar of its own: F10, or a right click on its title bar, opens
    // the main menu below the title bar. willShow runs first (the window validates).
    static void presentMainMenuInWindow(QWidget* window, std::function<void()> willShow);

    // Answers whether the item is enabled; hides and retitles as the rules say.
    static bool validateMenuItem(QAction* item, size_t pathCount, bool isProcessing);
    // Validates every item of the menu and its submenus and enables it accordingly.
    static void validateMenu(QMenu* menu, size_t pathCount, bool isProcessing);
    // The same with another validation of each item.
    static void validateMenu(QMenu* menu, const std::function<bool(QAction*)>& validateMenuItem);

    // The help action of the item's tag.
    static void helpMenuActionForItem(const QAction* item);
    // Opens an address in the default browser; false when it could not be started. An alert
    // names the address when no browser starts or the one started fails.
    static bool openAddress(const std::string& address);
};

}  // namespace gw
