/*
 * Runs one worker thread that drains a mutex-guarded queue of device events into the handler. Push
 * appends and signals, Run waits, pops each event and calls the handler with the lock released,
 * and Stop sets the flag, wakes the thread and joins it. thread_ is assigned in the body, after
 * every other member is constructed.
 */
#include "commonlib/device/DeviceChangeWorker.h"
#include "platform/thread/ThreadName.h"

#include <pthread.h>

namespace KX_MT_Service {

DeviceChangeWorker::DeviceChangeWorker(Handler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { Run(); });
}

DeviceChangeWorker::~DeviceChangeWorker() {
    Stop();
}

void DeviceChangeWorker::Push(const platform::DeviceEvent& event) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        queue_.push_back(event);
    }
    wake_.notify_one();
}

void DeviceChangeWorker::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The id check keeps Stop from joining its own thread when called from inside the handler,
    // which std::thread::join refuses.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DeviceChangeWorker::Run() {
    platform::NameCurrentThread("kx-devchange");
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        while (!queue_.empty()) {
            const platform::DeviceEvent event = std::move(queue_.front());
            queue_.pop_front();
            // The event is moved out before unlocking, so Push and Stop can take the lock and
            // change the queue while a slow handler runs.
            guard.unlock();
            handler_(event);
            guard.lock();
        }
        // Checked only once the queue is empty, so every event pushed before Stop is handled
        // before the thread returns.
        if (stopping_) return;
    }
}

}  // namespace KX_MT_Service
