/*
 * Implements the scripted device and the failing-open system behind the test fakes. The device
 * keeps its answer tables, recorded reports and write status under one mutex. The system keeps
 * lower-cased open errors and an attempt counter under its own mutex before handing each open to
 * the in-memory base.
 */
#include "platform/hid/FakeHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/hid/DevicePath.h"

namespace platform {

FakeHidDevice::FakeHidDevice(HidDeviceInfo info) : MemoryHidDevice(std::move(info)) {}

void FakeHidDevice::SetIndexedString(std::uint8_t index, std::u16string text) {
    std::lock_guard guard(lock_);
    strings_[index] = std::move(text);
}

void FakeHidDevice::SetFeatureAnswer(std::uint8_t reportId, Report report) {
    std::lock_guard guard(lock_);
    featureAnswers_[reportId] = std::move(report);
}

void FakeHidDevice::SetWriteStatus(IoStatus status, int error) {
    std::lock_guard guard(lock_);
    writeStatus_ = status;
    writeError_ = error;
}

void FakeHidDevice::SetOutputHook(OutputHook hook) {
    std::lock_guard guard(lock_);
    outputHook_ = std::move(hook);
}

std::vector<FakeHidDevice::Report> FakeHidDevice::OutputReports() const {
    std::lock_guard guard(lock_);
    return outputs_;
}

std::vector<FakeHidDevice::Report> FakeHidDevice::FeatureReports() const {
    std::lock_guard guard(lock_);
    return features_;
}

// The predicate form also covers reports already recorded and spurious wakeups; with timeoutMs 0
// it just reports whether count is already reached.
bool FakeHidDevice::WaitForOutputReports(std::size_t count, int timeoutMs) const {
    std::unique_lock guard(lock_);
    return outputArrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return outputs_.size() >= count; });
}

// The copy is made before locking, and the hook is copied under the lock but called after it is
// released, so a hook that delivers input or calls the setters does not block on lock_; a non-Ok
// write status returns before recording, with length 0.
IoResult FakeHidDevice::OnOutputReport(std::span<const std::uint8_t> report) {
    Report copy(report.begin(), report.end());
    OutputHook hook;
    {
        std::lock_guard guard(lock_);
        if (writeStatus_ != IoStatus::Ok) return {writeStatus_, 0, writeError_};
        outputs_.push_back(copy);
        hook = outputHook_;
    }
    // Notified after unlocking, so woken waiters can take lock_ at once.
    outputArrived_.notify_all();
    if (hook) hook(*this, copy);
    return {IoStatus::Ok, copy.size(), 0};
}

IoResult FakeHidDevice::OnSetFeature(std::span<const std::uint8_t> report) {
    std::lock_guard guard(lock_);
    features_.emplace_back(report.begin(), report.end());
    return {IoStatus::Ok, report.size(), 0};
}

IoResult FakeHidDevice::OnGetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) {
    std::lock_guard guard(lock_);
    auto it = featureAnswers_.find(reportId);
    // A report id with no scripted answer fails with EPIPE; otherwise the answer is cut to the
    // buffer, e.g. a 4-byte answer into a 3-byte buffer returns length 3.
    if (it == featureAnswers_.end()) return {IoStatus::Failed, 0, EPIPE};
    const std::size_t n = std::min(it->second.size(), buffer.size());
    std::copy_n(it->second.begin(), n, buffer.begin());
    return {IoStatus::Ok, n, 0};
}

StringResult FakeHidDevice::OnGetIndexedString(std::uint8_t index) {
    std::lock_guard guard(lock_);
    auto it = strings_.find(index);
    // An unset index fails with EPIPE and empty text.
    if (it == strings_.end()) return {EPIPE, {}};
    return {0, it->second};
}

void FakeHidSystem::SetOpenError(const std::u16string& path, int error) {
    std::lock_guard guard(lock_);
    // Keys are lower-cased so that Open matches any letter case; error 0 removes the entry instead
    // of storing it.
    if (error == 0) {
        openErrors_.erase(LowerAscii(path));
    } else {
        openErrors_[LowerAscii(path)] = error;
    }
}

std::size_t FakeHidSystem::OpenCount() const {
    std::lock_guard guard(lock_);
    return openCount_;
}

std::unique_ptr<HidDevice> FakeHidSystem::Open(const std::u16string& path, int& error) {
    {
        std::lock_guard guard(lock_);
        // Every attempt counts, including ones refused here or rejected by the base open for an
        // unknown path; the lock is released before the base open runs.
        ++openCount_;
        if (auto it = openErrors_.find(LowerAscii(path)); it != openErrors_.end()) {
            error = it->second;
            return nullptr;
        }
    }
    return InMemoryHidSystem::Open(path, error);
}

}  // namespace platform
