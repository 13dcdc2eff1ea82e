/*
 * Checks that DeviceEventHub calls handlers in order, unregisters when a subscription ends, keeps
 * one registration across a move, lets a handler unsubscribe itself and others, waits for a call
 * in progress on another thread, and copes with a hub destroyed before its subscription.
 */
#include "platform/hid/DeviceEventHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

DeviceEvent Arrival(const char16_t* path) { return {DeviceEventKind::Arrival, u"{c}", path}; }

TEST(DeviceEventHubTest, CallsHandlersInOrderWhileSubscribed) {
    DeviceEventHub hub;
    std::vector<std::u16string> seen;
    auto first = hub.Subscribe([&](const DeviceEvent& e) { seen.push_back(u"1" + e.path); });
    {
        auto second = hub.Subscribe([&](const DeviceEvent& e) { seen.push_back(u"2" + e.path); });
        EXPECT_EQ(hub.HandlerCount(), 2u);
        hub.Publish(Arrival(u"a"));
    }
    hub.Publish(Arrival(u"b"));
    first.Reset();
    EXPECT_FALSE(first.Active());
    hub.Publish(Arrival(u"c"));
    // "2b" is absent because the second subscription ended with its scope, and nothing appears for
    // "c" because first was Reset.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"1a", u"2a", u"1b"}));
    EXPECT_EQ(hub.HandlerCount(), 0u);
}

TEST(DeviceEventHubTest, MovedSubscriptionKeepsOneRegistration) {
    DeviceEventHub hub;
    int calls = 0;
    DeviceEventSubscription kept;
    {
        auto sub = hub.Subscribe([&](const DeviceEvent&) { ++calls; });
        // Move assignment resets the empty `kept` and takes the id, so destroying `sub` with id 0
        // unregisters nothing.
        kept = std::move(sub);
    }
    hub.Publish(Arrival(u"a"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(kept.Active());
    EXPECT_FALSE(hub.Subscribe(nullptr).Active());
}

TEST(DeviceEventHubTest, HandlerMayUnsubscribeItselfAndOthers) {
    DeviceEventHub hub;
    int firstCalls = 0;
    int secondCalls = 0;
    std::optional<DeviceEventSubscription> second;
    std::optional<DeviceEventSubscription> first;
    first = hub.Subscribe([&](const DeviceEvent&) {
        ++firstCalls;
        // The handler resets its own subscription mid-call, which the recursive dispatch mutex
        // allows, and removes the second handler before the round reaches it.
        first.reset();
        second.reset();
    });
    second = hub.Subscribe([&](const DeviceEvent&) { ++secondCalls; });
    hub.Publish(Arrival(u"a"));
    hub.Publish(Arrival(u"b"));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST(DeviceEventHubTest, UnsubscribeWaitsForCallInProgress) {
    DeviceEventHub hub;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> handlerDone{false};
    auto sub = hub.Subscribe([&](const DeviceEvent&) {
        entered.set_value();
        release.get_future().wait();
        handlerDone = true;
    });
    std::thread publisher([&] { hub.Publish(Arrival(u"a")); });
    // Waiting here ensures the publisher is inside the handler, holding dispatch, before Reset is
    // called.
    entered.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    // Reset blocks on dispatch until the handler returns, which happens only after the releaser
    // fulfils the promise about 20 ms later.
    sub.Reset();
    EXPECT_TRUE(handlerDone);
    publisher.join();
    releaser.join();
}

TEST(DeviceEventHubTest, SubscriptionOutlivingHubIsHarmless) {
    DeviceEventSubscription sub;
    {
        DeviceEventHub hub;
        sub = hub.Subscribe([](const DeviceEvent&) {});
    }
    // The weak_ptr has expired with the hub, so Reset only clears the id.
    sub.Reset();
    EXPECT_FALSE(sub.Active());
}

}  // namespace
}  // namespace platform
