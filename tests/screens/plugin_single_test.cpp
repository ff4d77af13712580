// Plug-in mode's single-photo screen: plug-in mode's DONE bar working for the plug-in
// controller and answering the menu items, or no export bar at all.
#include <gtest/gtest.h>

#include "plugin_test_support.h"
#include "screens/GWMenuController.h"
#include "screens/plugin/GWPluginExportViewController.h"
#include "screens/plugin/GWPluginSingleImageViewController.h"
#include "ui/ui_test_support.h"

using namespace gw;

namespace {

using PluginSingleScreen = gw::testing::PluginModeFixture;

TEST_F(PluginSingleScreen, CarriesTheDoneBarOfThePluginControllerOrNoBarAtAll) {
    QWidget* window = uitest::makeWindow(864, 576);
    QAction* apply = GWMenuController::itemWithTitle("Apply", "applyPlugin", nullptr, window);

    // A null image is enough, since the checks look at the panel, the menu answer and the states,
    // not at a photo.
    auto* screen = GWPluginSingleImageViewController::initWithOriginalImage(QImage(), controller, window);
    screen->setGeometry(window->rect());
    screen->updateWithExportState(GWExportImageViewControllerState_Processing);
    // The cast gives null for a panel of another class, so the assert must come before the lines
    // that dereference it.
    auto* panel = qobject_cast<GWPluginExportViewController*>(screen->exportViewController());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), screen);
    EXPECT_EQ(panel->exportManager(), controller);
    EXPECT_NE(qobject_cast<GWPluginDoneBeginView*>(panel->exportBeginView()), nullptr);
    EXPECT_TRUE(screen->validateMenuItem(apply));
    EXPECT_EQ(screen->exportState(), panel->currentState());

    // Passing true where the first screen got the controller leaves this one with no export panel:
    // its export state then reads 0 and Apply is refused.
    auto* bare = GWPluginSingleImageViewController::initWithOriginalImage(QImage(), true, window);
    bare->setGeometry(window->rect());
    bare->updateWithExportState(GWExportImageViewControllerState_Processing);
    EXPECT_EQ(bare->exportViewController(), nullptr);
    EXPECT_EQ(bare->exportState(), 0u);
    EXPECT_FALSE(bare->validateMenuItem(apply));
    EXPECT_EQ(bare->blurredPreview()->parentWidget(), bare);
    uitest::advance(1500);  // the panel's fades end before it goes
    delete window;
    // No event loop runs after this, so deletions put off with deleteLater are carried out here by
    // hand, for every receiver, before the test returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
