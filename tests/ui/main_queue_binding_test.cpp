#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/queue.h"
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

}  // namespace
}  // namespace gw
