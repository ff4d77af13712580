#include <gtest/gtest.h>

#include "app/GWObtainEntityOperation.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "ui/GWAppDelegate.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

TEST(FileCollector, RequestsCloseTogetherArriveAsOneBatch) {
    std::vector<std::vector<std::string>> batches;
    auto* collector = new GWFileTimedCollector(0.25, [&](const std::vector<std::string>& f) { batches.push_back(f); });
    collector->queueFiles({"a"});
    uitest::advance(100);
    collector->queueFiles({"b"});
    uitest::advance(100);
    collector->queueFiles({"c", "d"});
    uitest::advance(200);
    EXPECT_TRUE(batches.empty());  // 0.25 s have not passed since the last request
    uitest::advance(100);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<std::string>{"a", "b", "c", "d"}));
    delete collector;
}

TEST(FileCollector, TheDelegateHandsOverOneBatchAndALaterRequestMakesAnother) {
    GWAppDelegate delegate(nullptr);  // no window: batches are only counted
    std::vector<std::vector<std::string>> batches;
    QObject::connect(&delegate, &GWAppDelegate::batchHandedOver,
                     [&](const std::vector<std::string>& f) { batches.push_back(f); });
    delegate.openFiles({"a"});
    uitest::advance(100);
    delegate.openFiles({"b"});
    uitest::advance(100);
    delegate.openFiles({"c"});
    uitest::advance(400);
    delegate.openFiles({"d"});
    uitest::advance(400);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(batches[1], (std::vector<std::string>{"d"}));
}

// A later start without files brings the window back, also from the dock.
TEST(AppDelegate, ActivatingShowsTheWindowAgainEvenMinimised) {
    GWAppDelegate delegate([](GWAppDelegate* d) {
        auto* controller = new GWGlintwellWindowController();
        controller->setDelegate(d);
        return controller;
    });
    delegate.activateApplication();
    QWidget* window = delegate.glintwellWindowController()->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    delegate.activateApplication();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// The shared entity queue runs half as wide while another application is in front, and full
// width again once a window of ours is active: the delegate follows the toolkit's state.
TEST(AppDelegate, TheSharedEntityQueueNarrowsWhileAnotherApplicationIsInFront) {
    auto queue = GWOperationQueue::sharedQueue();
    const size_t processors = GWOperationQueue::activeProcessorCount();
    GWAppDelegate delegate(nullptr);
    ASSERT_TRUE(queue->isApplicationActive());
    // What the toolkit says when another application takes the focus.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(queue->isApplicationActive());
    EXPECT_EQ(queue->maxConcurrentOperationCount(), GWOperationQueue::widthForProcessors(processors, false));
    // A window of ours takes the focus: the toolkit itself turns the application active.
    QWidget* window = uitest::makeWindow(200, 100);
    window->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(qGuiApp->applicationState(), Qt::ApplicationActive);
    EXPECT_TRUE(queue->isApplicationActive());
    EXPECT_EQ(queue->maxConcurrentOperationCount(), processors);
    window->close();
}

TEST(AppVersion, ExactlyThreePartsOrZero) {
    const struct { const char* text; int64_t major, middle, minor; } cases[] = {
        {"2.0.1", 2, 0, 1}, {"1.0.10", 1, 0, 10}, {"1.2", 0, 0, 0}, {"1.2.3.4", 0, 0, 0}, {"3.x.7b", 3, 0, 7}, {"", 0, 0, 0}};
    for (const auto& c : cases) {
        GWAppVersion v(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.middle, c.middle) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
    }
}

}  // namespace
}  // namespace gw
