#include <gtest/gtest.h>

#include <QMenu>

#include <memory>

#include "app/GWSoundManager.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/GWMenuController.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

QAction* itemNamed(QMenu* menu, const char* action) {
    for (QAction* a : menu->actions())
        if (GWMenuController::actionOfItem(a) == action) return a;
    return nullptr;
}

class Target : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void onStartOverMenuItem(QAction* item) { received.push_back(item); }
    std::vector<QAction*> received;
};

TEST(Menus, TitleBarMenuRowsInOrder) {
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMenuWithTarget(nullptr));
    QStringList rows;
    for (QAction* a : menu->actions()) rows << (a->isSeparator() ? "-" : a->text() + "|" + a->shortcut().toString());
    EXPECT_EQ(rows, (QStringList{"Import More...|", "Start Over|Ctrl+N", "-", "Support|", "-", "About Glintwell|",
                                 "Quit Glintwell|Ctrl+Q"}));
    EXPECT_EQ(GWMenuController::tagOfItem(menu->actions()[3]), kGWHelpSupportTag);
}

TEST(Menus, ValidationTable) {
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMainAppMenuWithTarget(nullptr));
    QAction* import = itemNamed(menu.get(), "onOpenFilesMenuItem");
    QAction* startOver = itemNamed(menu.get(), "onStartOverMenuItem");
    QAction* about = itemNamed(menu.get(), "showAbout");
    const struct {
        size_t count;
        bool processing;
        bool importVisible, importEnabled, startOverVisible, startOverEnabled;
    } cases[] = {
        {0, false, false, false, false, false},
        {1, false, true, true, true, true},
        {2, false, false, true, true, true},
        {1, true, true, false, true, false},
        {2, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        GWMenuController::validateMenu(menu.get(), c.count, c.processing);
        EXPECT_EQ(import->isVisible(), c.importVisible) << c.count << c.processing;
        // (Qt also reports a hidden action disabled, so the answer is read directly.)
        EXPECT_EQ(GWMenuController::validateMenuItem(import, c.count, c.processing), c.importEnabled)
            << c.count << c.processing;
        EXPECT_EQ(startOver->isVisible(), c.startOverVisible) << c.count << c.processing;
        EXPECT_EQ(GWMenuController::validateMenuItem(startOver, c.count, c.processing), c.startOverEnabled)
            << c.count << c.processing;
        EXPECT_TRUE(about->isEnabled());
    }
    // Share items follow the same enabling.
    QAction share("Disk");
    share.setProperty("gwAction", "onShareMenuItem");
    EXPECT_FALSE(GWMenuController::validateMenuItem(&share, 0, false));
    EXPECT_TRUE(GWMenuController::validateMenuItem(&share, 3, false));
}

TEST(Menus, SoundItemFollowsTheSettingEachValidation) {
    std::unique_ptr<QAction> sound(GWMenuController::itemWithTitle("Disable Sounds", "onEnableDisableSoundItem",
                                                                   nullptr, nullptr));
    const bool was = GWSoundManager::soundsDisabled();
    GWSoundManager::setSoundsDisabled(true);
    EXPECT_TRUE(GWMenuController::validateMenuItem(sound.get(), 0, false));
    EXPECT_EQ(sound->text(), "Enable Sounds");
    GWSoundManager::setSoundsDisabled(false);
    GWMenuController::validateMenuItem(sound.get(), 0, false);
    EXPECT_EQ(sound->text(), "Disable Sounds");
    GWSoundManager::setSoundsDisabled(was);
}

TEST(Menus, TriggeringSendsTheActionToTheTargetOrTheFirstResponder) {
    Target target, responder;
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMainAppMenuWithTarget(&target));
    itemNamed(menu.get(), "onStartOverMenuItem")->trigger();
    ASSERT_EQ(target.received.size(), 1u);
    std::unique_ptr<QAction> untargeted(GWMenuController::itemWithTitle("X", "onStartOverMenuItem", nullptr, nullptr));
    GWMenuController::setFirstResponder(&responder);
    untargeted->trigger();
    EXPECT_EQ(responder.received.size(), 1u);
    GWMenuController::setFirstResponder(nullptr);
    untargeted->trigger();  // nobody to send it to
    EXPECT_EQ(responder.received.size(), 1u);
}

TEST(Menus, PluginModeOffersOnlyApplyAndCancel) {
    auto& plugin = GWSPluginModeManager::sharedManager();
    plugin.configureWithArguments({"/nonexistent/a.jpg", "-GWLightroomPluginOwner", "-GWPluginMode"});
    ASSERT_TRUE(plugin.isPluginMode());
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMenuWithTarget(nullptr));
    QStringList rows;
    for (QAction* a : menu->actions()) rows << a->text();
    EXPECT_EQ(rows, (QStringList{"Apply", "Cancel"}));
    // Outside plug-in mode's own screens, nothing of the standalone rules applies.
    QAction import("Import More...");
    import.setProperty("gwAction", "onOpenFilesMenuItem");
    EXPECT_FALSE(GWMenuController::validateMenuItem(&import, 1, false));
    EXPECT_TRUE(import.isVisible());
    plugin.configureWithArguments({});
    EXPECT_FALSE(plugin.isPluginMode());
}

}  // namespace
}  // namespace gw

#include "menu_controller_test.moc"
