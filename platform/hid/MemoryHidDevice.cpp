/*
 * Serves an in-memory HID device through host handles. Each OpenHandle creates a report queue and
 * registers it with the device. DeliverInputReports copies the reports into every registered
 * queue. Each handle reads only from its own queue, blocking on a condition variable. Other handle
 * calls check the closed and vanished states first and then forward to the device's virtual
 * operations. Vanish flags every queue gone, which wakes blocked readers, while Close flags one
 * queue closed and detaches it. Handles hold the device by shared_ptr, so the device must itself
 * be owned by a shared_ptr for shared_from_this to work.
 */
#include "platform/hid/MemoryHidDevice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <utility>

namespace platform {

// The input reports waiting for one open handle.
class MemoryReportQueue {
public:
    // One wake for all of `reports`: a frame's reports reach the reader together.
    void Push(std::span<const std::vector<std::uint8_t>> reports) {
        {
            std::lock_guard guard(lock_);
            for (const std::vector<std::uint8_t>& report : reports) {
                // At the limit the oldest report is dropped first. Pushing 300 reports into an
                // empty queue in one call keeps only the last 256.
                if (reports_.size() >= MemoryHidDevice::kQueuedReportLimit) reports_.pop_front();
                reports_.push_back(report);
            }
        }
        // Only the handle's reader waits for reports.
        changed_.notify_one();
    }

    IoResult Pop(std::span<std::uint8_t> buffer, int timeoutMs) {
        std::unique_lock guard(lock_);
        // The predicate guards against spurious wakeups. It also lets a flag set before the read
        // began end the wait at once.
        const auto ready = [this] { return closed_ || cancelled_ || gone_ || !reports_.empty(); };
        if (timeoutMs < 0) {
            changed_.wait(guard, ready);
        } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
            // wait_for returns false only when the predicate is still false at the deadline. A
            // timeout of 0 therefore polls.
            return {IoStatus::TimedOut, 0, ETIMEDOUT};
        }
        // Closed wins over cancelled, and cancelled wins over gone. Gone wins over waiting data,
        // so reports still queued at Vanish are never read.
        if (closed_) return {IoStatus::Failed, 0, EBADF};
        if (cancelled_) {
            // A cancel is one-shot: clearing it lets the next read wait again. A cancel made while
            // no read is waiting ends the next read at once.
            cancelled_ = false;
            return {IoStatus::Stopped, 0, ECANCELED};
        }
        if (gone_) return {IoStatus::Gone, 0, ENODEV};
        const std::vector<std::uint8_t> report = std::move(reports_.front());
        reports_.pop_front();
        // A report longer than the buffer is cut, and the rest is lost: a 64-byte report read into
        // an 8-byte buffer returns 8.
        const std::size_t n = std::min(report.size(), buffer.size());
        std::copy_n(report.begin(), n, buffer.begin());
        return {IoStatus::Ok, n, 0};
    }

    void Cancel() { Flag(cancelled_); }
    void MarkGone() { Flag(gone_); }
    void Close() { Flag(closed_); }

private:
    // The flag is set under the lock, so a waiter cannot miss it between checking the predicate
    // and sleeping. notify_all wakes every waiter.
    void Flag(bool& flag) {
        {
            std::lock_guard guard(lock_);
            flag = true;
        }
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> reports_;
    bool cancelled_ = false;
    bool gone_ = false;
    bool closed_ = false;
};

// One handle the host opened on a MemoryHidDevice.
class MemoryHidHandle final : public HidDevice {
public:
    MemoryHidHandle(std::shared_ptr<MemoryHidDevice> device, std::shared_ptr<MemoryReportQueue> queue)
        : device_(std::move(device)), queue_(std::move(queue)) {}
    // Close is idempotent, so destroying an already closed handle does nothing more.
    ~MemoryHidHandle() override { Close(); }

    IoResult ReadInputReport(std::span<std::uint8_t> buffer, int timeoutMs) override {
        return queue_->Pop(buffer, timeoutMs);
    }

    // No refusal check here: cancelling on a closed or vanished handle only sets the queue flag.
    void CancelRead() override { queue_->Cancel(); }

    // The timeout is ignored, because the device answers synchronously.
    IoResult WriteOutputReport(std::span<const std::uint8_t> report, int) override {
        if (auto refused = Refusal()) return *refused;
        return device_->OnOutputReport(report);
    }

    IoResult SetFeature(std::span<const std::uint8_t> report) override {
        if (auto refused = Refusal()) return *refused;
        return device_->OnSetFeature(report);
    }

    IoResult GetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) override {
        if (auto refused = Refusal()) return *refused;
        if (buffer.empty()) return {IoStatus::Failed, 0, EINVAL};
        IoResult result = device_->OnGetFeature(reportId, buffer);
        // The length is clamped so a subclass that reports more than it could write never exceeds
        // the buffer.
        result.length = std::min(result.length, buffer.size());
        return result;
    }

    StringResult GetIndexedString(std::uint8_t index) override {
        if (auto refused = Refusal()) return {refused->error, {}};
        return device_->OnGetIndexedString(index);
    }

    StringResult GetSerialNumber() override {
        if (auto refused = Refusal()) return {refused->error, {}};
        return device_->OnGetSerialNumber();
    }

    StringResult GetManufacturer() override {
        if (auto refused = Refusal()) return {refused->error, {}};
        return device_->OnGetManufacturer();
    }

    StringResult GetProduct() override {
        if (auto refused = Refusal()) return {refused->error, {}};
        return device_->OnGetProduct();
    }

    std::optional<HidAttributes> GetAttributes() override {
        if (Refusal()) return std::nullopt;
        return device_->Info().attributes;
    }

    std::optional<HidCaps> GetCaps() override {
        if (Refusal()) return std::nullopt;
        return device_->Info().caps;
    }

    void Close() override {
        // exchange makes only the first Close act, whether it comes from the host or from the
        // destructor.
        if (closed_.exchange(true)) return;
        // Closing the queue first wakes a blocked reader with EBADF. Detaching then stops further
        // deliveries to it.
        queue_->Close();
        device_->Detach(queue_.get());
    }

private:
    // Closed is checked before vanished, so a closed handle keeps answering EBADF even after the
    // device vanishes.
    std::optional<IoResult> Refusal() const {
        if (closed_) return IoResult{IoStatus::Failed, 0, EBADF};
        if (device_->Vanished()) return IoResult{IoStatus::Gone, 0, ENODEV};
        return std::nullopt;
    }

    const std::shared_ptr<MemoryHidDevice> device_;
    const std::shared_ptr<MemoryReportQueue> queue_;
    std::atomic<bool> closed_{false};
};

MemoryHidDevice::MemoryHidDevice(HidDeviceInfo info) : info_(std::move(info)) {}

MemoryHidDevice::~MemoryHidDevice() = default;

std::unique_ptr<HidDevice> MemoryHidDevice::OpenHandle(int& error) {
    auto queue = std::make_shared<MemoryReportQueue>();
    {
        std::lock_guard guard(lock_);
        // Vanish sets the flag under the same lock, so no queue can be registered after the device
        // has vanished.
        if (vanished_) {
            error = ENODEV;
            return nullptr;
        }
        queues_.push_back(queue);
    }
    error = 0;
    return std::make_unique<MemoryHidHandle>(shared_from_this(), std::move(queue));
}

void MemoryHidDevice::DeliverInputReport(std::span<const std::uint8_t> report) {
    // The single report is copied into a vector so it can share the batch path.
    const std::vector<std::uint8_t> one(report.begin(), report.end());
    DeliverInputReports({&one, 1});
}

void MemoryHidDevice::DeliverInputReports(std::span<const std::vector<std::uint8_t>> reports) {
    // Each queue's lock is taken while the device lock is held.
    std::lock_guard guard(lock_);
    // After Vanish, reports are silently dropped. An empty batch wakes no one.
    if (vanished_ || reports.empty()) return;
    for (const auto& queue : queues_) queue->Push(reports);
}

void MemoryHidDevice::Vanish() {
    std::lock_guard guard(lock_);
    vanished_ = true;
    // Queues stay registered after Vanish until their handles close, so OpenHandleCount still
    // counts them.
    for (const auto& queue : queues_) queue->MarkGone();
}

bool MemoryHidDevice::Vanished() const {
    std::lock_guard guard(lock_);
    return vanished_;
}

std::size_t MemoryHidDevice::OpenHandleCount() const {
    std::lock_guard guard(lock_);
    return queues_.size();
}

void MemoryHidDevice::Detach(const MemoryReportQueue* queue) {
    std::lock_guard guard(lock_);
    // Queues are matched by pointer identity.
    std::erase_if(queues_, [queue](const auto& q) { return q.get() == queue; });
}

StringResult MemoryHidDevice::OnGetSerialNumber() {
    // An empty serial answers EPIPE, the same failure as a missing string.
    if (info_.serial.empty()) return {EPIPE, {}};
    return {0, info_.serial};
}

StringResult MemoryHidDevice::OnGetManufacturer() { return {EPIPE, {}}; }

StringResult MemoryHidDevice::OnGetProduct() {
    if (info_.description.empty()) return {EPIPE, {}};
    return {0, info_.description};
}

}  // namespace platform
