/*
 * Checks which observers a post reaches, and what happens when observers come and go during a post
 * or on other threads. Each test builds its own center, so nothing registered in one test can be
 * heard in another. The observers write into the test's locals by reference, and the tests read
 * those locals as soon as post() has returned, so they count on delivery being over by then.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(NotificationCenter, DeliversNameObjectAndUserInfoToMatchingObservers) {
    gw::NotificationCenter center;
    int layerA = 0, layerB = 0;  // two senders; only their addresses matter
    struct Case {
        const char* observedName;
        const void* observedObject;
        std::vector<std::string> expected;  // what it hears of the three posts below
    };
    // An empty name matches any name and a null object matches any sender; when both are given,
    // both must match. So {"", &layerB} hears "state/B" and "opacity/B" but not "state/A", and
    // opacity from layerA is never posted, which leaves that observer with nothing.
    const Case cases[] = {
        {"GWLayerDidChangeStateNotification", nullptr, {"state/A", "state/B"}},
        {"GWLayerDidChangeStateNotification", &layerA, {"state/A"}},
        {"GWLayerDidChangeOpacityNotification", &layerB, {"opacity/B"}},
        {"GWLayerDidChangeOpacityNotification", &layerA, {}},
        {"", nullptr, {"state/A", "state/B", "opacity/B"}},
        {"", &layerB, {"state/B", "opacity/B"}},
    };
    std::vector<std::vector<std::string>> heard(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        center.addObserver(cases[i].observedName, cases[i].observedObject, [&, i](const gw::Notification& n) {
            // The label is rebuilt from the notification's own name and sender, so a post
            // delivered with the wrong one of either shows up as a wrong string.
            const std::string kind = n.name == "GWLayerDidChangeStateNotification" ? "state" : "opacity";
            heard[i].push_back(kind + "/" + (n.object == &layerA ? "A" : "B"));
        });

    gw::Value info;
    info["value"] = 2;
    gw::Value received;
    // Of the three posts only the second has both this name and this sender, so what is received
    // must be the info holding 2. The first carries no info, and the third has another name.
    center.addObserver("GWLayerDidChangeStateNotification", &layerB,
                       [&](const gw::Notification& n) { received = n.userInfo; });
    center.post("GWLayerDidChangeStateNotification", &layerA);
    center.post("GWLayerDidChangeStateNotification", &layerB, info);
    center.post("GWLayerDidChangeOpacityNotification", &layerB);

    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(heard[i], cases[i].expected) << "observer " << i;
    EXPECT_EQ(received, info);
}

TEST(NotificationCenter, RemovedObserverIsNotCalledAgain) {
    gw::NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("GWMaskDidChangeNotification", nullptr, [&](const gw::Notification&) { ++calls; });
    center.post("GWMaskDidChangeNotification");
    center.removeObserver(token);
    center.removeObserver(token);  // twice is harmless
    center.post("GWMaskDidChangeNotification");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserversChangedDuringAPostAffectOnlyLaterPosts) {
    gw::NotificationCenter center;
    std::vector<std::string> calls;
    gw::ObserverToken second, added;
    center.addObserver("N", nullptr, [&](const gw::Notification&) {
        calls.push_back("first");
        center.removeObserver(second);  // registered after us: must not be called in this post
        // The token is false until something is registered, so only the first post adds the
        // observer. Without this test the second post would register one more.
        if (!added)
            added = center.addObserver("N", nullptr, [&](const gw::Notification&) { calls.push_back("added"); });
    });
    second = center.addObserver("N", nullptr, [&](const gw::Notification&) { calls.push_back("second"); });
    gw::ObserverToken self;
    self = center.addObserver("N", nullptr, [&](const gw::Notification&) {
        calls.push_back("self");
        center.removeObserver(self);  // removing itself while running
    });

    // In this post "first" removes "second" before its turn and adds "added" too late to be heard,
    // then "self" runs once and removes itself. That leaves "first" and "added" for the next post.
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    calls.clear();
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrationsStayConsistent) {
    gw::NotificationCenter center;
    constexpr int kThreads = 4, kPosts = 500;
    std::vector<int> ownHeard(kThreads, 0);
    std::atomic<int> anyHeard{0};
    auto any = center.addObserver("tick", nullptr, [&](const gw::Notification&) { ++anyHeard; });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The address of the thread's own slot serves as its sender, so a slot is only
            // incremented by posts from its own thread. That is why plain ints are enough here,
            // while the count shared by all threads is atomic.
            const void* me = &ownHeard[t];
            auto own = center.addObserver("tick", me, [&, t](const gw::Notification&) { ++ownHeard[t]; });
            for (int i = 0; i < kPosts; ++i) {
                center.post("tick", me);
                // Churn: short-lived observers of the same name while others post.
                auto temp = center.addObserver("tick", me, [](const gw::Notification&) {});
                center.removeObserver(temp);
            }
            center.removeObserver(own);
        });
    for (auto& t : threads) t.join();
    // Removed only after the joins, so this observer is registered for all 4 * 500 = 2000 posts.
    center.removeObserver(any);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ownHeard[t], kPosts);
    EXPECT_EQ(anyHeard.load(), kThreads * kPosts);
}
