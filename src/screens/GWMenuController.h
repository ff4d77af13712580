#pragma once
// The menus of the main window: the title-bar menu (the standalone variant and plug-in
// mode's Apply/Cancel), the help actions by tag and the enabling, hiding and retitling of
// items. Menus live in the window; an item's action is the name of a slot of its target
// (a slot taking the sending QAction*), sent when the item is triggered. Items without a
// target go to the application delegate.
#include <QAction>
#include <QMenu>
#include <QPointer>

#include <cstdint>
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

    // An item whose action is sent to target (null: the first responder).
    static QAction* itemWithTitle(const QString& titleKey, const char* action, QObject* target, QObject* parent,
                                  const QKeySequence& key = {}, int64_t tag = 0);
    static QString actionOfItem(const QAction* item);
    static int64_t tagOfItem(const QAction* item);

    // Made anew; the plug-in variant in plug-in mode.
    static QMenu* glintwellTitleBarMenuWithTarget(QObject* target);
    static QMenu* glintwellTitleBarMainAppMenuWithTarget(QObject* target);
    static QMenu* glintwellTitleBarPluginMenuWithTarget(QObject* target);

    // Answers whether the item is enabled; hides and retitles as the rules say.
    static bool validateMenuItem(QAction* item, size_t pathCount, bool isProcessing);
    // Validates every item of the menu and enables it accordingly.
    static void validateMenu(QMenu* menu, size_t pathCount, bool isProcessing);

    // The help action of the item's tag.
    static void helpMenuActionForItem(const QAction* item);
    // Opens an address in the default browser; false when it could not be started.
    static bool openAddress(const std::string& address);
};

}  // namespace gw
