/*
 * Tests the dispatcher's routing rules, its id counting, and its behaviour under reentrant and
 * concurrent use. Recorder logs every id it receives and can run a hook during delivery, which the
 * reentrancy test uses to add, remove and send from inside a handler. The threaded tests use
 * promises to hold one delivery open while another thread removes the listener, and run several
 * senders beside a thread that adds and removes a short-lived listener.
 */
#include "panel/bus/MessageDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace KX_MT_Service {
namespace {

struct Recorder : IMessageListener {
    std::vector<std::int32_t> ids;
    std::function<void(const BusMessage&)> onEach;
    void onMessage(const BusMessage& message) override {
        ids.push_back(message.id);
        if (onEach) onEach(message);
    }
};

TEST(MessageDispatcherTest, SenderNeverHearsItselfAndATargetAloneIsReached) {
    MessageDispatcher bus;
    Recorder a, b, c;
    bus.AddListener(&a);
    bus.AddListener(&b);
    // The second add of b is ignored, which the single delivery checked below relies on.
    bus.AddListener(&b);
    bus.AddListener(&c);
    bus.Send({1, &a, nullptr, {}});
    EXPECT_EQ(a.ids, std::vector<std::int32_t>{});
    EXPECT_EQ(b.ids, std::vector<std::int32_t>{1}) << "a double registration delivers once";
    EXPECT_EQ(c.ids, std::vector<std::int32_t>{1});
    bus.Send({2, &a, &c, {}});
    // A message targeted at its own sender reaches no one, since the sender skip comes first.
    bus.Send({3, &a, &a, {}});
    EXPECT_EQ(a.ids, std::vector<std::int32_t>{});
    EXPECT_EQ(b.ids, std::vector<std::int32_t>{1});
    EXPECT_EQ(c.ids, (std::vector<std::int32_t>{1, 2}));
    bus.RemoveListener(&b);
    // With no sender and no target, every remaining listener hears it: a gets 4, b is gone. The
    // arguments are carried along and never read by the dispatcher.
    bus.Send({4, nullptr, nullptr, {BusArgument{std::int32_t{5}}, BusArgument{std::u16string(u"SN")}}});
    EXPECT_EQ(a.ids, std::vector<std::int32_t>{4});
    EXPECT_EQ(b.ids, std::vector<std::int32_t>{1});
}

TEST(MessageDispatcherTest, NamesKeepTheirIdUntilTheLastReleaseAndIdsAreNeverReused) {
    MessageDispatcher bus;
    const std::int32_t first = bus.GetMessageId(kMsgDeviceClosed);
    const std::int32_t second = bus.GetMessageId(kMsgDeviceOpened);
    // A fresh bus counts from 0, so the first two names get 0 and 1.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(bus.GetMessageId(kMsgDeviceClosed), first);
    bus.ReleaseMessageId(kMsgDeviceClosed);
    EXPECT_EQ(bus.GetMessageId(kMsgDeviceClosed), first) << "one use was left";
    bus.ReleaseMessageId(kMsgDeviceClosed);
    // Two gets and two releases leave zero uses, so the name is dropped; the extra release and the
    // unknown name do nothing.
    bus.ReleaseMessageId(kMsgDeviceClosed);
    bus.ReleaseMessageId("never registered");
    const std::int32_t third = bus.GetMessageId(kMsgCalibrationDone);
    EXPECT_NE(third, second) << "a live id is never handed out again";
    EXPECT_NE(third, first);
    // Registered again, the name gets the next id, 3, not its old 0.
    EXPECT_NE(bus.GetMessageId(kMsgDeviceClosed), first);
}

TEST(MessageDispatcherTest, HandlersMaySendAddAndRemoveDuringADelivery) {
    MessageDispatcher bus;
    Recorder a, b, late;
    a.onEach = [&](const BusMessage& message) {
        if (message.id == 1) {
            bus.AddListener(&late);
            // a removes itself inside its own delivery; this must not block, since the only
            // delivery into a runs on this thread.
            bus.RemoveListener(&a);
            // Message 2 reaches b and late. b hears 2 before 1 because the loop for message 1
            // reaches b only after a's handler returns, and late is not in that loop's copy.
            bus.Send({2, &a, nullptr, {}});
        }
    };
    bus.AddListener(&a);
    bus.AddListener(&b);
    bus.Send({1, nullptr, nullptr, {}});
    EXPECT_EQ(a.ids, std::vector<std::int32_t>{1});
    EXPECT_EQ(b.ids, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(late.ids, std::vector<std::int32_t>{2}) << "the copy of the first delivery does not hold it";
}

TEST(MessageDispatcherTest, RemovalWaitsForADeliveryOnAnotherThreadAndNoCallFollowsIt) {
    MessageDispatcher bus;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> afterRemoval{false};
    std::atomic<int> calls{0};
    struct Blocking : IMessageListener {
        std::function<void()> body;
        void onMessage(const BusMessage&) override { body(); }
    } listener;
    std::atomic<bool> first{true};
    listener.body = [&] {
        if (afterRemoval) ADD_FAILURE() << "called after RemoveListener returned";
        ++calls;
        // Only the first call blocks, so any delivery slipping in after the removal would show up
        // as a second call.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    bus.AddListener(&listener);
    std::thread sender([&] { bus.Send({1, nullptr, nullptr, {}}); });
    entered.get_future().wait();
    auto removal = std::async(std::launch::async, [&] {
        bus.RemoveListener(&listener);
        afterRemoval = true;
    });
    // Still running after 50 ms is taken to mean the removal is waiting on the sender's delivery.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "removal returned while the delivery still ran";
    release.set_value();
    removal.wait();
    sender.join();
    // Sent after the removal, so calls must stay at 1.
    bus.Send({2, nullptr, nullptr, {}});
    EXPECT_EQ(calls, 1);
}

TEST(MessageDispatcherTest, ConcurrentSendsAndRegistrationsStayConsistent) {
    MessageDispatcher bus;
    std::atomic<int> received{0};
    std::atomic<int> passingReceived{0};
    struct Counter : IMessageListener {
        std::atomic<int>* count = nullptr;
        void onMessage(const BusMessage&) override { ++*count; }
    };
    Counter counter;
    counter.count = &received;
    bus.AddListener(&counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads of 500 messages each, so the counter must reach exactly 2000.
            for (int i = 0; i < 500; ++i) bus.Send({i, nullptr, nullptr, {}});
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            // passing dies at the end of each iteration, which is only sound because
            // RemoveListener waits for deliveries into it on other threads.
            Counter passing;
            passing.count = &passingReceived;
            bus.AddListener(&passing);
            bus.RemoveListener(&passing);
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(received, 2000);
    // Both calls must yield the same process-wide object.
    EXPECT_EQ(&GetMessageDispatcher(), &GetMessageDispatcher());
}

}  // namespace
}  // namespace KX_MT_Service
