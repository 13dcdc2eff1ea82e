/*
 * Test helpers for the digitizer code: builders of well-formed open and contact reports in the
 * layout DecodeDigitizerReport expects, and a sink that records reports and lets a test wait for
 * them across threads. There is also a writer that appends encoded input events to a caller's
 * vector.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/digitizer/DigitizerReportSink.h"
#include "platform/digitizer/DigitizerReports.h"
#include "platform/digitizer/InputEventWriter.h"

namespace platform::testing_digitizer {

using Report = std::vector<std::uint8_t>;

inline Report OpenReport() {
    Report report(kDigitizerReportLength, 0);
    report[0] = kOpenReportId;
    report[1] = kOpenReportMode;
    return report;
}

// Callers pass at most kContactsPerReport contacts; the count byte at offset 62 is written last.
inline Report ContactReport(std::initializer_list<ReportedContact> contacts) {
    Report report(kDigitizerReportLength, 0);
    report[0] = kContactReportId;
    report[1] = kContactReportMode;
    // Slots start at byte 2, ten bytes each: status, id, then x, y, width and height as
    // little-endian pairs, so an x of 0x0102 gives bytes 02 01.
    std::size_t at = kContactSlotsOffset;
    for (const ReportedContact& c : contacts) {
        report[at] = static_cast<std::uint8_t>(c.status);
        report[at + 1] = c.contactId;
        const std::uint16_t values[] = {c.x, c.y, c.width, c.height};
        for (int i = 0; i < 4; ++i) {
            report[at + 2 + 2 * i] = static_cast<std::uint8_t>(values[i] & 0xFF);
            report[at + 3 + 2 * i] = static_cast<std::uint8_t>(values[i] >> 8);
        }
        at += kContactSlotSize;
    }
    report[kContactCountOffset] = static_cast<std::uint8_t>(contacts.size());
    return report;
}

class RecordingSink final : public DigitizerReportSink {
public:
    bool OnFeatureReport(std::span<const std::uint8_t> report) override {
        bool accept = false;
        {
            std::lock_guard guard(lock_);
            // The report is copied and the accept flag read under the lock. The notify comes after
            // unlocking, so a woken waiter can take the lock at once.
            reports_.emplace_back(report.begin(), report.end());
            accept = accept_;
        }
        arrived_.notify_all();
        return accept;
    }
    // Waits up to `timeoutMs` of real time until `count` reports arrived.
    bool WaitForReports(std::size_t count, int timeoutMs = 20000) const {
        std::unique_lock guard(lock_);
        // The predicate form covers spurious wakeups and reports that arrived before the wait
        // began; false means the timeout passed first.
        return arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return reports_.size() >= count; });
    }
    std::vector<Report> Reports() const {
        std::lock_guard guard(lock_);
        return reports_;
    }
    void SetAccept(bool accept) {
        std::lock_guard guard(lock_);
        accept_ = accept;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<Report> reports_;
    bool accept_ = true;
};

class RecordingWriter final : public InputEventWriter {
public:
    // Holds a reference, so the vector must outlive the writer; Write always succeeds.
    explicit RecordingWriter(std::vector<InputEventRecord>& record) : record_(record) {}
    bool Write(std::span<const InputEventRecord> events) override {
        record_.insert(record_.end(), events.begin(), events.end());
        return true;
    }

private:
    std::vector<InputEventRecord>& record_;
};

}  // namespace platform::testing_digitizer
