#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/hid/DeviceEventHub.h"

namespace KX_MT_Service {

// Hands device arrivals and removals to `handler` one by one, in the order
// they came, on a thread of its own, so that a slow open never holds up the
// system's notification thread. Stop handles what is still queued, then joins.
class DeviceChangeWorker {
public:
    using Handler = std::function<void(const platform::DeviceEvent&)>;

    explicit DeviceChangeWorker(Handler handler);
    ~DeviceChangeWorker();

    DeviceChangeWorker(const DeviceChangeWorker&) = delete;
    DeviceChangeWorker& operator=(const DeviceChangeWorker&) = delete;

    // Any thread; events pushed after Stop are dropped.
    void Push(const platform::DeviceEvent& event);
    void Stop();

private:
    void Run();

    Handler handler_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<platform::DeviceEvent> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace KX_MT_Service
