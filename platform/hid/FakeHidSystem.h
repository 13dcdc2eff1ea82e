#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/InMemoryHidSystem.h"
#include "platform/hid/MemoryHidDevice.h"

namespace platform {

// A scripted HID interface for tests: records what the host sends and answers
// feature reads and string reads from tables the test fills. Thread-safe.
class FakeHidDevice final : public MemoryHidDevice {
public:
    using Report = std::vector<std::uint8_t>;
    using OutputHook = std::function<void(FakeHidDevice&, const Report&)>;

    explicit FakeHidDevice(HidDeviceInfo info);

    void SetIndexedString(std::uint8_t index, std::u16string text);
    void SetFeatureAnswer(std::uint8_t reportId, Report report);  // report id first
    // Every later output report ends with this status (Ok by default); a
    // report that does not end Ok is not recorded.
    void SetWriteStatus(IoStatus status, int error = 0);
    // Runs after an output report is recorded, on the writer's thread; may
    // deliver input reports to answer.
    void SetOutputHook(OutputHook hook);

    std::vector<Report> OutputReports() const;
    std::vector<Report> FeatureReports() const;
    // Waits up to timeoutMs of real time until `count` output reports arrived.
    bool WaitForOutputReports(std::size_t count, int timeoutMs) const;

protected:
    IoResult OnOutputReport(std::span<const std::uint8_t> report) override;
    IoResult OnSetFeature(std::span<const std::uint8_t> report) override;
    IoResult OnGetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) override;
    StringResult OnGetIndexedString(std::uint8_t index) override;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable outputArrived_;
    std::map<std::uint8_t, std::u16string> strings_;
    std::map<std::uint8_t, Report> featureAnswers_;
    IoStatus writeStatus_ = IoStatus::Ok;
    int writeError_ = 0;
    OutputHook outputHook_;
    std::vector<Report> outputs_;
    std::vector<Report> features_;
};

// An in-memory HID system whose opens a test can make fail and count.
class FakeHidSystem final : public InMemoryHidSystem {
public:
    // Opens of `path` (any case) fail with `error` until cleared with 0.
    void SetOpenError(const std::u16string& path, int error);
    std::size_t OpenCount() const;

    std::unique_ptr<HidDevice> Open(const std::u16string& path, int& error) override;

private:
    mutable std::mutex lock_;
    std::map<std::u16string, int> openErrors_;  // lower-case path
    std::size_t openCount_ = 0;
};

}  // namespace platform
