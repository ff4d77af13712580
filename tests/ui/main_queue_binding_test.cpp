#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/queue.h"
#include "platform/thread_priority.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {
namespace {

TEST(MainQueueBinding, BlocksFromAnyThreadRunInOrderOnTheGuiThread) {
    bindMainQueueToEventLoop();
    std::vector<int> order;
    std::atomic<int> ranOnGui{0};
    const auto gui = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            mainQueue().async([&, i] {
                order.push_back(i);
                if (std::this_thread::get_id() == gui) ++ranOnGui;
            });
    });
    worker.join();
    for (int spins = 0; spins < 1000 && order.size() < 3; ++spins) QCoreApplication::processEvents();
    unbindMainQueue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOnGui.load(), 3);
}

// A list that counts the copies made of it on the GUI thread.
struct GuiCopies {
    static inline std::thread::id gui;
    static inline std::atomic<int> onGui{0};
    std::vector<std::string> items;
    GuiCopies() = default;
    explicit GuiCopies(std::vector<std::string> i) : items(std::move(i)) {}
    GuiCopies(const GuiCopies& other) : items(other.items) {
        if (std::this_thread::get_id() == gui) ++onGui;
    }
    GuiCopies(GuiCopies&&) noexcept = default;
    GuiCopies& operator=(const GuiCopies&) = delete;
    GuiCopies& operator=(GuiCopies&&) noexcept = default;
};

// A completion taking its list by value gets it without a copy on the GUI thread, whether the
// worker hands it over as a temporary or keeps its own: a hand-over of many paths stalls the
// window no longer than the completion's own work.
TEST(MainQueueBinding, ACompletionTakesItsArgumentsWithoutACopyOnTheGuiThread) {
    bindMainQueueToEventLoop();
    GuiCopies::gui = std::this_thread::get_id();
    GuiCopies::onGui = 0;
    QObject guard;
    std::vector<std::vector<std::string>> got;
    auto deliver = onGuiThread(&guard, [&](GuiCopies list) { got.push_back(std::move(list.items)); });
    std::thread([deliver] {
        deliver(GuiCopies({"a", "b"}));
        const GuiCopies kept({"c"});
        deliver(kept);
    }).join();
    for (int spins = 0; spins < 1000 && got.size() < 2; ++spins) QCoreApplication::processEvents();
    unbindMainQueue();
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
    EXPECT_EQ(GuiCopies::onGui.load(), 0);
}

// Qt frees a posted block on whichever thread drops its last reference: when the GUI thread
// has run it first, the poster frees what the run wrote (here the list it moved from), and the
// sanitizer must see the run come before that.
TEST(MainQueueBinding, APostedBlockMayBeFreedByThePosterAfterItRan) {
    bindMainQueueToEventLoop();
    QObject guard;
    constexpr int kPosts = 2000;
    std::vector<std::string> got;
    std::atomic<bool> posted{false};
    auto deliver = onGuiThread(&guard, [&](std::vector<std::string> list) { got.push_back(std::move(list.front())); });
    std::thread worker([&] {
        for (int i = 0; i < kPosts; ++i) deliver(std::vector<std::string>{std::to_string(i)});
        posted = true;
    });
    while (!posted || int(got.size()) < kPosts) QCoreApplication::processEvents();
    worker.join();
    unbindMainQueue();
    ASSERT_EQ(int(got.size()), kPosts);
    EXPECT_EQ(got.back(), std::to_string(kPosts - 1));
}

// A worker runs nicer than the GUI thread; the toolkit's pool, which the GUI thread's paints may
// wait for, must not take that priority from a worker that happened to use it first.
TEST(MainQueueBinding, TheToolkitsPoolKeepsTheGuiThreadsPriorityWhenAWorkerUsesIt) {
    const int gui = ::getpriority(PRIO_PROCESS, 0);
    if (gui >= 19) GTEST_SKIP() << "the GUI thread runs at the lowest priority already";
    keepToolkitPoolAtGuiPriority();
    std::atomic<bool> ran{false}, nicer{false};
    std::thread worker([&] {
        lowerCurrentThreadPriority();
        ASSERT_GT(::getpriority(PRIO_PROCESS, 0), gui);
        // More tasks than threads at once, so a thread made now would show.
        for (int i = 0; i < 2 * QThreadPool::globalInstance()->maxThreadCount(); ++i)
            QThreadPool::globalInstance()->start([&] {
                ran = true;
                if (::getpriority(PRIO_PROCESS, 0) > gui) nicer = true;
            });
        QThreadPool::globalInstance()->waitForDone();
    });
    worker.join();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(nicer.load()) << "a pool thread runs at a worker's priority";
}

}  // namespace
}  // namespace gw
