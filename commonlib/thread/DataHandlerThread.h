#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/InputComplaints.h"
#include "platform/sync/AutoResetEvents.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

// Records that may wait in a queue of touch records that outside input fills
// (a TUIO source): far more than a frame holds, far less than a flood.
inline constexpr std::size_t kOutsideRecordQueueLimit = 64 * 1024;

// A first-in first-out queue owned by one worker thread. Producers on any thread
// append; the worker hands each record to `handle` outside the lock, oldest
// first. Stop drains: every record accepted before Stop is handled before it
// returns. A queue that outside input fills is given a bound: records beyond
// it are dropped, and the worker counts them in the log. Derived classes must
// call Stop() in their own destructor, since the worker calls back into them.
template <typename T>
class DataHandlerThread {
public:
    // Starts a thread running the given body; replaceable so that tests can make
    // thread creation fail.
    using ThreadLauncher = std::function<std::thread(std::function<void()>)>;

    explicit DataHandlerThread(bool logRemaining = true, ThreadLauncher launcher = {})
        : logRemaining_(logRemaining), launcher_(std::move(launcher)) {}

    virtual ~DataHandlerThread() { StopWorker(false); }

    DataHandlerThread(const DataHandlerThread&) = delete;
    DataHandlerThread& operator=(const DataHandlerThread&) = delete;

    // 0 when the worker runs (also when it already ran), -1 when it could not be started.
    int Start() {
        std::lock_guard<std::mutex> control(controlLock_);
        if (worker_.joinable()) return 0;
        events_.Reset(kStop);
        events_.Reset(kData);
        try {
            auto body = [this, name = threadName_] {
                platform::NameCurrentThread(name);
                Run();
            };
            worker_ = launcher_ ? launcher_(body) : std::thread(body);
        } catch (const std::system_error&) {
            return -1;
        }
        if (!worker_.joinable()) return -1;
        std::lock_guard<std::mutex> guard(lock_);
        wakePending_ = false;
        runningName_ = threadName_;
        running_ = true;
        return 0;
    }

    // With `wake` false the record waits, without waking the worker, until a
    // later record or Wake wakes it: the records of one frame go over in one
    // hand-off.
    void Push(const T& record, bool wake = true) {
        Add(wake, [&] { queue_.push_back(record); }, 1);
    }

    void PushRange(const std::vector<T>& records) {
        Add(true, [&] { queue_.insert(queue_.end(), records.begin(), records.end()); }, records.size());
    }

    // Wakes the worker for the records pushed without a wake.
    void Wake() {
        Add(true, [] {}, 0);
    }

    // At most `records` wait at once (0: no bound). Set before Start.
    void SetLimit(std::size_t records) {
        limit_ = records;
        if (records != 0 && !complaints_) complaints_ = std::make_unique<InputComplaints>();
    }

    void Stop() { StopWorker(true); }

    // Names the worker after its job; takes effect at the next Start.
    void SetThreadName(std::string name) {
        std::lock_guard<std::mutex> control(controlLock_);
        threadName_ = std::move(name);
    }

    bool IsRunning() const { return running_; }

protected:
    virtual void handle(T& record) = 0;
    // Run on the worker before and after each run of records taken together.
    virtual void OnBatchBegin() {}
    virtual void OnBatchEnd() {}

private:
    static constexpr std::size_t kStop = 0;
    static constexpr std::size_t kData = 1;

    // One wake until the worker finds the queue empty again. The producer that
    // claims it sets the event after letting go of the queue, so the woken
    // worker never has to wait for the lock its waker still holds.
    template <typename Append>
    void Add(bool wake, Append append, std::size_t count) {
        if (!running_) return;
        bool first = false;
        std::size_t dropped = 0;
        std::string name;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!running_) return;
            if (limit_ != 0 && queue_.size() + count > limit_) {
                dropped = count;
                name = runningName_;
                // The worker is woken all the same: what waits may have come without a wake.
                first = !std::exchange(wakePending_, true);
            } else {
                append();
                first = wake && !queue_.empty() && !std::exchange(wakePending_, true);
            }
        }
        if (first) events_.Set(kData);
        // One complaint a record: the log's count of those left out counts records.
        for (std::size_t i = 0; i < dropped; ++i) {
            complaints_->Report("queue full", "queue %s full (%zu records): a record dropped\n", name.c_str(), limit_);
        }
    }

    void StopWorker(bool drain) {
        std::lock_guard<std::mutex> control(controlLock_);
        {
            std::lock_guard<std::mutex> guard(lock_);
            running_ = false;
            drain_ = drain;
        }
        if (!worker_.joinable()) return;
        events_.Set(kData);
        events_.Set(kStop);
        worker_.join();
        worker_ = std::thread();
    }

    void Run() {
        std::vector<T> taken;
        while (events_.WaitAny() != kStop) {
            if (complaints_) complaints_->Flush();
            for (;;) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (queue_.empty()) {
                        wakePending_ = false;
                        break;
                    }
                    taken.swap(queue_);
                }
                HandleBatch(taken);
                taken.clear();
            }
        }
        std::vector<T> remaining;
        bool drain;
        {
            std::lock_guard<std::mutex> guard(lock_);
            remaining.swap(queue_);
            drain = drain_;
        }
        if (logRemaining_) {
            GetErrorLog().Log("remain data size:%d\n", static_cast<int>(remaining.size()));
        }
        if (drain && !remaining.empty()) HandleBatch(remaining);
    }

    void HandleBatch(std::vector<T>& records) {
        OnBatchBegin();
        for (T& record : records) handle(record);
        OnBatchEnd();
    }

    const bool logRemaining_;
    const ThreadLauncher launcher_;
    std::size_t limit_ = 0;    // set before Start
    std::string runningName_;  // guarded by lock_
    std::unique_ptr<InputComplaints> complaints_;
    std::mutex controlLock_;  // orders Start and Stop
    std::mutex lock_;         // guards queue_, wakePending_, running_ changes and drain_
    std::vector<T> queue_;
    bool wakePending_ = false;
    std::string threadName_ = "queue";  // guarded by controlLock_
    std::atomic<bool> running_{false};
    bool drain_ = true;
    platform::AutoResetEvents events_{2};
    std::thread worker_;
};

}  // namespace KX_MT_Service
