/*
 * Shared fixtures for the digitizer tests. VirtualMachine gives a HID system with no real devices,
 * in which each virtual digitizer's reports land in its own RecordingSink. EventRecorder hooks the
 * event builder for as long as it lives and keeps the events of one category, optionally with the
 * clock time of each.
 */
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "commonlib/event/EventBuilder.h"
#include "platform/clock/Clock.h"
#include "platform/digitizer/DigitizerTestSupport.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"
#include "platform/hid/InMemoryHidSystem.h"

namespace KX_MT_Service::digitizer_test {

using platform::ContactStatus;
using platform::ReportedContact;
using platform::testing_digitizer::ContactReport;
using platform::testing_digitizer::OpenReport;
using platform::testing_digitizer::RecordingSink;
using platform::testing_digitizer::Report;

// A machine with no HID devices of its own and `count` virtual digitizers
// whose reports are recorded.
struct VirtualMachine {
    explicit VirtualMachine(int count) {
        for (int i = 0; i < count; ++i) sinks.push_back(std::make_shared<RecordingSink>());
        // The sinks are handed over as base sink pointers, in index order.
        system = std::make_unique<platform::VirtualDigitizerHidSystem>(
            base, std::vector<std::shared_ptr<platform::DigitizerReportSink>>(sinks.begin(), sinks.end()));
    }
    // base is declared before system, so it is built first and destroyed after the virtual system
    // that wraps it.
    platform::InMemoryHidSystem base;
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    std::unique_ptr<platform::VirtualDigitizerHidSystem> system;
};

// One recorded event; number is the integer value, or 0 when the value is not an integer. The
// defaulted equality lets whole vectors be compared.
struct PostedEvent {
    std::int32_t category;
    std::int32_t code;
    std::int64_t number;
    std::u16string text;
    bool operator==(const PostedEvent&) const = default;
};

// Records the events of one category posted while it lives.
class EventRecorder {
public:
    // With a clock, the clock's time at each event is kept too.
    explicit EventRecorder(std::int32_t category, const platform::Clock* clock = nullptr)
        : category_(category), clock_(clock) {
        // The hook is keyed by this object, which is why copies are deleted: a copy would remove a
        // hook it never added.
        GetEventBuilder().AddHook(&Hook, this);
    }
    ~EventRecorder() { GetEventBuilder().RemoveHook(&Hook, this); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    std::vector<PostedEvent> Events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    std::vector<std::uint64_t> Times() const {
        std::lock_guard guard(lock_);
        return times_;
    }

private:
    // The user pointer carries the recorder. Other categories are dropped before locking; the lock
    // is there because events can be posted from other threads.
    static void Hook(const EventValue& record, void* user) {
        auto* self = static_cast<EventRecorder*>(user);
        if (record.category != self->category_) return;
        std::lock_guard guard(self->lock_);
        self->events_.push_back({record.category, record.code,
                                 record.value.type == kEventInt ? record.value.AsInt() : 0, record.GetWideText()});
        // Without a clock each time is recorded as 0, keeping times_ the same length as events_.
        self->times_.push_back(self->clock_ != nullptr ? self->clock_->NowMs() : 0);
    }

    const std::int32_t category_;
    const platform::Clock* clock_;
    mutable std::mutex lock_;
    std::vector<PostedEvent> events_;
    std::vector<std::uint64_t> times_;
};

}  // namespace KX_MT_Service::digitizer_test
