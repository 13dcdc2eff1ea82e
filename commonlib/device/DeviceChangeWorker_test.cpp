/*
 * Checks that fifty queued events reach the handler in push order, that Stop finishes the queue
 * before returning, and that a push after Stop is dropped.
 */
#include "commonlib/device/DeviceChangeWorker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

TEST(DeviceChangeWorker, HandlesEventsInOrderAndFinishesTheQueueOnStop) {
    std::vector<std::u16string> handled;
    std::mutex gate;
    // Holding gate blocks the handler on its first event, so the remaining pushes pile up in the
    // queue before Stop.
    std::unique_lock<std::mutex> held(gate);
    DeviceChangeWorker worker([&](const platform::DeviceEvent& event) {
        std::lock_guard<std::mutex> wait(gate);
        handled.push_back(event.path);
    });
    std::vector<std::u16string> pushed;
    for (int i = 0; i < 50; ++i) {
        // 'A' + i gives pathA, pathB and so on, keeping all 50 paths distinct.
        pushed.push_back(u"path" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
        worker.Push({platform::DeviceEventKind::Arrival, u"{class}", pushed.back()});
    }
    // The handler is blocked on the first event while the rest wait in the queue.
    held.unlock();
    worker.Stop();
    EXPECT_EQ(handled, pushed);
    worker.Push({platform::DeviceEventKind::Removal, u"{class}", u"late"});
    EXPECT_EQ(handled.size(), pushed.size());
}

}  // namespace
}  // namespace KX_MT_Service
