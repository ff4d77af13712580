/*
 * Checks the menus built by GWMenuController: their rows, tags and shortcuts, the rules that show
 * and enable items for a photo count and a processing flag, and where a triggered item's action is
 * sent. Expected rows are compared as whole string lists, so a changed order fails as well as a
 * missing item. The main menu, the first responder, the sound setting and plug-in mode are state
 * of the whole process, so tests load the main menu before asking for its parts and put changed
 * settings back. The last two tests work from outside the menus, one through a real window and one
 * through xdg-open scripts run as separate processes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QTemporaryDir>

#include <memory>

#include "app/GWExportDatasource.h"
#include "app/app_test_support.h"
#include "app/GWSoundManager.h"
#include "platform/queue.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/GWMenuController.h"
#include "screens/GWQuickPreviewWindowController.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

// Looks through the menu's own rows but not its submenus, and returns the first match. A caller
// after an item of the main menu has to pass the File or Help submenu itself.
QAction* itemNamed(QMenu* menu, const char* action) {
    for (QAction* a : menu->actions())
        if (GWMenuController::actionOfItem(a) == action) return a;
    return nullptr;
}

// Records the items whose actions reach it. The method names equal the action strings the items
// carry, and Q_INVOKABLE puts them in the meta-object, where a call by name can find them.
// Q_OBJECT in a source file is also why the .moc is included at the end.
class Target : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void onStartOverMenuItem(QAction* item) { received.push_back(item); }
    Q_INVOKABLE void onShareMenuItem(QAction* item) { received.push_back(item); }
    Q_INVOKABLE void onHelpMenuItem(QAction* item) { received.push_back(item); }
    // The pointers are not owned; tests read the count and compare identity, so they must not be
    // followed once the menu is gone.
    std::vector<QAction*> received;
};

// "title|tag" of each row (submenus as "title>"), separators as "-".
QStringList rowsOf(QMenu* menu) {
    QStringList rows;
    // A null menu gives an empty list, so a submenu that was not made shows up as a failed
    // comparison instead of a crash.
    if (!menu) return rows;
    for (QAction* a : menu->actions()) {
        // Separators are tested first because they have neither title nor tag worth comparing. A
        // Share item with a submenu and tag 1256893 becomes "Share>|1256893".
        if (a->isSeparator()) rows << "-";
        else rows << a->text() + (a->menu() ? ">" : "") + "|" + QString::number(GWMenuController::tagOfItem(a));
    }
    return rows;
}

TEST(Menus, TitleBarMenuRowsInOrder) {
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMenuWithTarget(nullptr));
    QStringList rows;
    // The second part is the shortcut here, not the tag, so rowsOf does not serve. An item without
    // a shortcut ends at the bar, as in "Support|".
    for (QAction* a : menu->actions()) rows << (a->isSeparator() ? "-" : a->text() + "|" + a->shortcut().toString());
    EXPECT_EQ(rows, (QStringList{"Import More...|", "Start Over|Ctrl+N", "-", "Support|", "-", "About Glintwell|",
                                 "Quit Glintwell|Ctrl+Q"}));
    // Positions count separators: Import More... is 0, Start Over 1, the separator 2 and Support
    // 3.
    EXPECT_EQ(GWMenuController::tagOfItem(menu->actions()[3]), kGWHelpSupportTag);
}

TEST(Menus, ValidationTable) {
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMainAppMenuWithTarget(nullptr));
    QAction* import = itemNamed(menu.get(), "onOpenFilesMenuItem");
    QAction* startOver = itemNamed(menu.get(), "onStartOverMenuItem");
    QAction* about = itemNamed(menu.get(), "showAbout");
    // Import More... shows at a count of exactly 1, Start Over from 1 upwards, and processing
    // disables both without hiding either.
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
        // One menu serves the whole table, so validation must also undo its earlier result: Import
        // More... is hidden at a count of 2 and has to come back in the next row, at 1.
        GWMenuController::validateMenu(menu.get(), c.count, c.processing);
        EXPECT_EQ(import->isVisible(), c.importVisible) << c.count << c.processing;
        // (Qt also reports a hidden action disabled, so the answer is read directly.)
        EXPECT_EQ(GWMenuController::validateMenuItem(import, c.count, c.processing), c.importEnabled)
            << c.count << c.processing;
        EXPECT_EQ(startOver->isVisible(), c.startOverVisible) << c.count << c.processing;
        EXPECT_EQ(GWMenuController::validateMenuItem(startOver, c.count, c.processing), c.startOverEnabled)
            << c.count << c.processing;
        // About is outside these rules and stays enabled even with no photo or while processing.
        EXPECT_TRUE(about->isEnabled());
    }
    // Share items follow the same enabling.
    QAction share("Disk");
    // An action made by hand has no action name yet; validation picks its rule from this property,
    // so it is set directly.
    share.setProperty("gwAction", "onShareMenuItem");
    EXPECT_FALSE(GWMenuController::validateMenuItem(&share, 0, false));
    EXPECT_TRUE(GWMenuController::validateMenuItem(&share, 3, false));
}

TEST(Menus, SoundItemFollowsTheSettingEachValidation) {
    std::unique_ptr<QAction> sound(GWMenuController::itemWithTitle("Disable Sounds", "onEnableDisableSoundItem",
                                                                   nullptr, nullptr));
    // The setting is static and outlives the test, so its value is kept here and put back at the
    // end.
    const bool was = GWSoundManager::soundsDisabled();
    GWSoundManager::setSoundsDisabled(true);
    // The title changes as a side effect of validation. It names what a click would do, so sounds
    // switched off read "Enable Sounds"; starting from "Disable Sounds", this first step proves
    // the text really changes.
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
    // Set after the item was made: an item with a null target looks up the first responder when it
    // is triggered, not when it is created.
    GWMenuController::setFirstResponder(&responder);
    untargeted->trigger();
    EXPECT_EQ(responder.received.size(), 1u);
    // Clearing it checks the case with no receiver and also keeps the static pointer from
    // outliving the local responder.
    GWMenuController::setFirstResponder(nullptr);
    untargeted->trigger();  // nobody to send it to
    EXPECT_EQ(responder.received.size(), 1u);
}

// While the quick preview is the active window, Start Over from either menu goes to the
// preview, which asks its delegate; other items, and Start Over while another window is
// active, go to the target.
TEST(Menus, StartOverGoesToTheQuickPreviewWhileItIsActive) {
    struct StartOverRecorder : GWQuickPreviewWindowControllerDelegate {
        int clicks = 0;
        void quickPreviewClickStartOverMenuItem(GWQuickPreviewWindowController*) override { ++clicks; }
    } delegate;
    Target target;
    std::unique_ptr<QWidget> owner(uitest::makeWindow(400, 300));
    GWQuickPreviewWindowController preview(owner.get());
    preview.setDelegate(&delegate);
    std::unique_ptr<QMenu> titleBar(GWMenuController::glintwellTitleBarMainAppMenuWithTarget(&target));
    // Declared after owner and so destroyed before it. A QObject deleted ahead of its parent
    // leaves the parent's child list, so the menu is not deleted twice.
    std::unique_ptr<QMenu> main(GWMenuController::loadMainMenuWithTarget(&target, owner.get()));
    QAction* fromFileMenu = nullptr;
    // Start Over sits one level down, in a submenu, which itemNamed does not enter, so each
    // submenu is searched in turn.
    for (QAction* a : main->actions())
        if (a->menu())
            if (QAction* found = itemNamed(a->menu(), "onStartOverMenuItem")) fromFileMenu = found;
    ASSERT_NE(fromFileMenu, nullptr);

    preview.window()->show();
    QApplication::setActiveWindow(preview.window());
    // The routing checked below depends on the active window, so the test stops here if the
    // activation did not take.
    ASSERT_EQ(QApplication::activeWindow(), preview.window());
    itemNamed(titleBar.get(), "onStartOverMenuItem")->trigger();
    fromFileMenu->trigger();
    // One click from the title bar menu and one from the File menu; neither may also reach the
    // target.
    EXPECT_EQ(delegate.clicks, 2);
    EXPECT_TRUE(target.received.empty());
    itemNamed(titleBar.get(), "onHelpMenuItem")->trigger();  // the preview has no such action
    EXPECT_EQ(target.received.size(), 1u);

    QApplication::setActiveWindow(owner.get());
    itemNamed(titleBar.get(), "onStartOverMenuItem")->trigger();
    EXPECT_EQ(delegate.clicks, 2);
    // The Help item sent earlier plus this Start Over make 2, while the delegate's count stays
    // where it was.
    EXPECT_EQ(target.received.size(), 2u);
    preview.window()->hide();
}

TEST(Menus, PluginModeOffersOnlyApplyAndCancel) {
    auto& plugin = GWSPluginModeManager::sharedManager();
    // Plug-in mode is switched on by the arguments alone and lives in a shared manager, so the
    // empty list further down is needed to switch it off for later tests.
    plugin.configureWithArguments({"/nonexistent/a.jpg", "-GWLightroomPluginOwner", "-GWPluginMode"});
    ASSERT_TRUE(plugin.isPluginMode());
    std::unique_ptr<QMenu> menu(GWMenuController::glintwellTitleBarMenuWithTarget(nullptr));
    QStringList rows;
    for (QAction* a : menu->actions()) rows << a->text();
    EXPECT_EQ(rows, (QStringList{"Apply", "Cancel"}));
    // Outside plug-in mode's own screens, nothing of the standalone rules applies.
    QAction import("Import More...");
    import.setProperty("gwAction", "onOpenFilesMenuItem");
    // The same item at a count of 1 without processing is enabled in standalone mode, as the
    // validation table shows; here the answer is no.
    EXPECT_FALSE(GWMenuController::validateMenuItem(&import, 1, false));
    EXPECT_TRUE(import.isVisible());
    plugin.configureWithArguments({});
    EXPECT_FALSE(plugin.isPluginMode());
}

TEST(MainMenu, MenusAndTheItemsFoundByTag) {
    QWidget owner;
    // The menu gets a parent widget and is also registered as the current main menu, which the
    // static accessors below read. They are of use only after this call.
    QMenu* menu = GWMenuController::loadMainMenuWithTarget(nullptr, &owner);
    ASSERT_EQ(GWMenuController::mainMenu(), menu);
    EXPECT_EQ(rowsOf(menu), (QStringList{"Glintwell>|170913133409", "File>|4", "Help>|0"}));
    EXPECT_EQ(rowsOf(GWMenuController::appMenu()),
              (QStringList{"About Glintwell|0", "-", "Install Plug-in...|170913133442", "Disable Sounds|0",
                           "Tell a Friend...|0", "-", "Quit Glintwell|0"}));
    EXPECT_EQ(rowsOf(GWMenuController::fileMenu()),
              (QStringList{"Open...|0", "Share>|1256893", "-", "Start Over|0", "-", "Close|102"}));
    // Separators count as positions: Open... is 0, Share 1, Start Over 3 and Close 5.
    EXPECT_EQ(GWMenuController::fileMenu()->actions()[5]->shortcut(), QKeySequence("Ctrl+W"));
    EXPECT_EQ(GWMenuController::fileMenu()->actions()[0]->shortcut(), QKeySequence("Ctrl+O"));
    QMenu* help = menu->actions()[2]->menu();
    EXPECT_EQ(rowsOf(help), (QStringList{"Glintwell Help|986645", "Support|986665", "Send Feedback...|986675",
                                         "Suggest a Feature...|986685"}));
    // These compare pointers, not titles: the lookups must return the very items in the menus,
    // since callers change them in place.
    EXPECT_EQ(GWMenuController::shareMenuItem(), GWMenuController::fileMenu()->actions()[1]);
    EXPECT_EQ(GWMenuController::installPluginMenuItem(), GWMenuController::appMenu()->actions()[2]);
    // No Edit menu: nothing in the window is edited through a menu.
    EXPECT_EQ(GWMenuController::editMenuItem(), nullptr);
    EXPECT_EQ(GWMenuController::editMenu(), nullptr);
}

TEST(MainMenu, ShareListsTheExportTargetsThatWorkHereAndFollowsTheRules) {
    QWidget owner;
    Target target;
    GWMenuController::loadMainMenuWithTarget(&target, &owner);
    // Returns the submenu already hanging from the File menu's Share item, so the main menu has to
    // be loaded first.
    QMenu* share = GWMenuController::createShareMenuWithTarget(&target);
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share, GWMenuController::shareMenuItem()->menu());
    const auto entries = GWExportDatasource::exportItems();
    ASSERT_EQ(share->actions().size(), qsizetype(entries.size()));
    ASSERT_FALSE(entries.empty());  // saving to disk works everywhere
    // Rows keep the order of the export items, so index i means the same target in both lists. The
    // type kept in the action's data map ties a row to its target, since the title is
    // re-capitalized for display.
    for (size_t i = 0; i < entries.size(); ++i) {
        QAction* item = share->actions()[qsizetype(i)];
        EXPECT_EQ(item->text(), GWMenuController::capitalizedString(QString::fromStdString(entries[i].title)));
        EXPECT_EQ(item->data().toMap().value("type").toULongLong(), entries[i].type);
        EXPECT_FALSE(item->icon().isNull()) << entries[i].title;
    }
    // Made again, the submenu holds the same rows, not twice as many.
    GWMenuController::createShareMenuWithTarget(&target);
    // Read through the pointer from the first call, so making the submenu again has to refill the
    // same QMenu rather than put another in its place.
    EXPECT_EQ(share->actions().size(), qsizetype(entries.size()));

    // Taken after the submenu was made again, because the rows of the first filling may be gone by
    // then.
    QAction* disk = share->actions()[0];
    EXPECT_EQ(disk->data().toMap().value("imageName").toString(), "SafetoDisk");
    const struct {
        size_t count;
        bool processing, enabled;
    } cases[] = {{0, false, false}, {1, false, true}, {3, false, true}, {3, true, false}};
    for (const auto& c : cases) {
        // Validation starts at the main menu and has to go down two levels, through File and then
        // Share, to reach this item.
        GWMenuController::validateMenu(GWMenuController::mainMenu(), c.count, c.processing);
        EXPECT_EQ(disk->isEnabled(), c.enabled) << c.count << c.processing;
        EXPECT_TRUE(GWMenuController::fileMenu()->actions()[0]->isEnabled());  // Open... always
    }
    // The table's last case, 3 photos while processing, has left the item disabled, and
    // QAction::trigger does nothing on a disabled action.
    disk->trigger();  // disabled while processing: nothing is sent
    EXPECT_TRUE(target.received.empty());
    GWMenuController::validateMenu(GWMenuController::mainMenu(), 1, false);
    disk->trigger();
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(target.received[0], disk);
}

// The File menu cut down to the items of some tags, put back in the order of their tags; what
// goes takes its key equivalent with it.
TEST(MainMenu, FileMenuKeepsOnlyTheItemsOfTheGivenTagsInTheirOrder) {
    QWidget owner;
    GWMenuController::loadMainMenuWithTarget(nullptr, &owner);
    // A QPointer turns null when its object is deleted, so it tells an item that was destroyed
    // from one merely taken out of the menu, which could still hold its shortcut.
    QPointer<QAction> open = GWMenuController::fileMenu()->actions()[0];
    GWMenuController::eraseFileMenuExceptItems({kGWShareMenuItemTag, kGWCloseMenuItemTag});
    // The tags were given as Share, Close, but the rows come out by ascending tag: 102 before
    // 1256893.
    EXPECT_EQ(rowsOf(GWMenuController::fileMenu()), (QStringList{"Close|102", "Share>|1256893"}));
    EXPECT_TRUE(open.isNull()) << "Open... and its Ctrl+O stayed";
    EXPECT_NE(GWMenuController::shareMenuItem(), nullptr);
    GWMenuController::eraseFileMenuExceptCloseItem();
    EXPECT_EQ(rowsOf(GWMenuController::fileMenu()), QStringList{"Close|102"});
    // Once its item is erased the lookup gives null, so code that uses the Share item after this
    // has to check for it.
    EXPECT_EQ(GWMenuController::shareMenuItem(), nullptr);
    // Only the File menu's contents are cut; the top-level row and its tag stay.
    EXPECT_EQ(rowsOf(GWMenuController::mainMenu()), (QStringList{"Glintwell>|170913133409", "File>|4", "Help>|0"}));
}

TEST(MainMenu, CapitalizedTitles) {
    // A space starts a new word but a hyphen does not, so "e-mail" gives "E-mail". Letters after
    // the first are lowered, runs of spaces are kept and an empty title stays empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"disk", "Disk"}, {"SAVE TO DISK", "Save To Disk"}, {"e-mail", "E-mail"}, {"", ""},
                 {"more...", "More..."}, {"two  spaces", "Two  Spaces"}};
    for (const auto& c : cases) EXPECT_EQ(GWMenuController::capitalizedString(c.in), c.out) << c.in;
}

TEST(MainMenu, PluginModeHidesTheInstallItem) {
    QWidget owner;
    GWMenuController::loadMainMenuWithTarget(nullptr, &owner);
    auto& plugin = GWSPluginModeManager::sharedManager();
    plugin.configureWithArguments({"/nonexistent/a.jpg", "-GWLightroomPluginOwner", "-GWPluginMode"});
    // The mode is switched after the menu was loaded, so the menu is told to update before its
    // item is read; the same holds on the way back.
    GWMenuController::mainMenuNeedUpdate();
    EXPECT_FALSE(GWMenuController::installPluginMenuItem()->isVisible());
    plugin.configureWithArguments({});
    GWMenuController::mainMenuNeedUpdate();
    EXPECT_TRUE(GWMenuController::installPluginMenuItem()->isVisible());
}

// The window has no menu bar: F10 or a right click on its title bar opens the main menu,
// validated for what the window shows.
TEST(MainMenu, TheWindowOpensItFromItsTitleBarAndF10) {
    GWGlintwellWindowController controller;
    controller.showWindow();
    uitest::advance(100);
    QMenu* menu = GWMenuController::mainMenu();
    ASSERT_NE(menu, nullptr);
    // The window owns the menu, so the test must not delete it, and the pointer is good only as
    // long as the controller's window.
    EXPECT_EQ(menu->parent(), controller.window());
    EXPECT_FALSE(!GWMenuController::installPluginMenuItem()->isVisible());
    ASSERT_NE(GWMenuController::shareMenuItem()->menu(), nullptr);
    // The test never asks for the share submenu itself; showing the window must already have
    // filled it.
    EXPECT_FALSE(GWMenuController::shareMenuItem()->menu()->actions().isEmpty());

    // The open screen's own title bar.
    GWGlintwellTopBarView* bar = nullptr;
    // The window may hold more than one such bar, so the search keeps a visible one, the one a
    // user could click.
    for (auto* b : controller.window()->findChildren<GWGlintwellTopBarView*>())
        if (b->isVisible()) bar = b;
    ASSERT_NE(bar, nullptr);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(200, 10), bar->mapToGlobal(QPoint(200, 10)));
    // sendEvent returns only when the handler has finished, so the menu has to be opened without
    // blocking; with QMenu::exec the next line would not run until the menu closed.
    QCoreApplication::sendEvent(bar, &click);
    EXPECT_TRUE(menu->isVisible());
    // With no photo, Start Over is hidden and the share targets disabled.
    QAction* startOver = nullptr;
    for (QAction* item : GWMenuController::fileMenu()->actions())
        if (GWMenuController::actionOfItem(item) == "onStartOverMenuItem") startOver = item;
    ASSERT_NE(startOver, nullptr);
    // The test does not validate the menu itself, so these two states come from the window, with a
    // count of 0.
    EXPECT_FALSE(startOver->isVisible());
    EXPECT_FALSE(GWMenuController::shareMenuItem()->menu()->actions()[0]->isEnabled());
    // Closed first, so that the next check can tell a menu opened by the second click from one
    // left open.
    menu->hide();

    // Elsewhere in the window a right click opens nothing.
    QWidget* content = controller.currentVC();
    QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, QPoint(200, 300), content->mapToGlobal(QPoint(200, 300)));
    QCoreApplication::sendEvent(content, &elsewhere);
    EXPECT_FALSE(menu->isVisible());

    QAction* f10 = nullptr;
    // F10 is an action added to the window, found by its key. Triggering it directly spares the
    // test from needing keyboard focus.
    for (QAction* a : controller.window()->actions())
        if (a->shortcut() == QKeySequence(Qt::Key_F10)) f10 = a;
    ASSERT_NE(f10, nullptr);
    f10->trigger();
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
}

// Without a browser the help pages cannot open: each item says so in an alert naming its page,
// as SHOW IN FOLDER does, instead of only a line in the log; whether there is no xdg-open or
// one that starts and fails (no browser behind it), at once or after a while.
TEST(Menus, HelpItemsSayWhenNoBrowserCanOpenTheirPage) {
    gw::testing::PresenterScope scope;
    gw::testing::LogCapture log;
    // PATH belongs to the whole process; it is kept here so that it can be put back after the last
    // helper.
    const QByteArray path = qgetenv("PATH");
    const struct {
        const char* helper;
        const char* xdgOpen;  // its script, none for nullptr
    } helpers[] = {{"no xdg-open", nullptr}, {"xdg-open failing at once", "exit 3"},
                   {"xdg-open failing later", "/bin/sleep 0.3; exit 3"}};
    const struct {
        const char* title;
        int tag;
        const char* page;
    } cases[] = {
        {"Glintwell Help", kGWHelpInAppTag, "/rd/inapp_help"},
        {"Support", kGWHelpSupportTag, "/rd/support"},
        {"Suggest a Feature", kGWHelpSuggestFeatureTag, "/rd/suggest-feature"},
    };
    QObject owner;
    for (const auto& h : helpers) {
        // A fresh directory for each helper: with no script written it stays empty, and a search
        // of PATH finds no xdg-open even if the machine has one.
        QTemporaryDir bin;
        if (h.xdgOpen) gw::testing::writeScript(bin.filePath("xdg-open").toStdString(), h.xdgOpen);
        qputenv("PATH", bin.path().toUtf8());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(h.helper) + ", " + c.title);
            // Emptied for each item, so that the single alert expected below belongs to this item
            // and not to the one before.
            scope.presenter->alerts.clear();
            QAction* item = GWMenuController::itemWithTitle(c.title, "onHelpMenuItem", nullptr, &owner, {}, c.tag);
            GWMenuController::helpMenuActionForItem(item);
            // A program that ends is heard from another process: real time, bounded.
            QDeadlineTimer deadline(20000);
            // Both calls are needed: events must run to notice that the process ended, and the
            // main queue must be drained to deliver the answer. If no alert comes within 20
            // seconds the loop ends and the size check below fails.
            while (scope.presenter->alerts.empty() && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                mainQueue().drain();  // the answer of a program that ended comes on the main queue
            }
            ASSERT_EQ(scope.presenter->alerts.size(), 1u);
            EXPECT_EQ(scope.presenter->alerts[0].messageText, "The page cannot be opened");
            EXPECT_NE(scope.presenter->alerts[0].informativeText.find(c.page), std::string::npos)
                << scope.presenter->alerts[0].informativeText;
            const auto logged = log.alerts();
            ASSERT_FALSE(logged.empty());
            // The log is not emptied between items, so the newest entry is compared: title and
            // text joined by " | ".
            EXPECT_EQ(logged.back(), "The page cannot be opened | " + scope.presenter->alerts[0].informativeText);
        }
    }
    qputenv("PATH", path);
}

}  // namespace
}  // namespace gw

#include "menu_controller_test.moc"
