#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "commonlib/log/LogRateLimiter.h"

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// The one road by which an input tells the log about what it was sent: a
// refused peer, a malformed message, a dropped record. A complaint is one line:
// its text is escaped whole (so text a peer sent can neither start a line of
// its own nor put a control byte in the log) and bounded. What a peer sent
// comes in escaped and cut already (OutsideText), so the line's own bound
// leaves it whole. Each kind of
// complaint is written at most once a period, with the number of its repeats
// left out since the last one written; repeats left out after the last line
// written are told by Flush (and when the object goes). Kinds, not peers, tell
// complaints apart, so a thousand peers sending junk cost one line a period.
class InputComplaints {
public:
    using Sink = std::function<void(const std::string& line)>;
    static constexpr std::uint64_t kPeriodMs = 1000;
    // Bytes of a complaint's line: room for a peer's text of kOutsideTextLimit
    // bytes escaped (at most four times as long) and the words around it.
    static constexpr std::size_t kLineLimit = 8 * 1024;

    // Complaints go to the service's log as errors (nowhere while it is off),
    // by the log's clock.
    explicit InputComplaints(std::uint64_t periodMs = kPeriodMs);
    // The same by `clock` (not owned; it must outlive this object).
    InputComplaints(platform::Clock& clock, std::uint64_t periodMs);
    // Complaints go to `sink`, one line each ending in "\n". The clock is not
    // owned and must outlive this object.
    InputComplaints(Sink sink, platform::Clock& clock, std::uint64_t periodMs = kPeriodMs);
    // Tells what is still left out.
    ~InputComplaints();
    InputComplaints(const InputComplaints&) = delete;
    InputComplaints& operator=(const InputComplaints&) = delete;

    // `kind` is a fixed name of the complaint, never text from outside.
    void Report(const std::string& kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Forgets what was written: the next complaint of each kind is written at once.
    void Reset();
    // For each kind with repeats left out whose period is over (every kind
    // when `all`), its last line again with their count. Cheap when there are
    // none; inputs call it as they wake.
    void Flush(bool all = false);

    // `text` as one escaped line of at most kLineLimit bytes, ending in "\n".
    static std::string OneLine(const std::string& text);

private:
    // A line's text is kept this long for telling its repeats.
    static constexpr std::size_t kKeptLine = 512;

    bool Writing() const;

    Sink sink_;
    bool toServiceLog_;
    LogRateLimiter limiter_;
    std::mutex lastLock_;
    std::map<std::string, std::string> lastLines_;  // by kind, without the line end
};

}  // namespace KX_MT_Service
