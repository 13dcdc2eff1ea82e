#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// What the desktop session and the power supply report.
enum class SessionEvent {
    SwitchedAway,  // another session took the seat
    SwitchedBack,  // this session has the seat again
    Locked,
    Unlocked,
    // The machine is about to sleep; it waits (for a bounded time) until AllowSleep.
    Suspending,
    Resumed,
};

// A source of session events, delivered on a thread of the source until it goes.
class SessionEvents {
public:
    using Handler = std::function<void(SessionEvent)>;

    virtual ~SessionEvents() = default;
    // Starts delivering events to `handler`; called once.
    virtual void Start(Handler handler) = 0;
    // After Suspending: what had to end before the sleep has ended. Any thread.
    virtual void AllowSleep() = 0;
};

// Told of a signal that was ignored because its sender, the bus's name of
// the connection that sent it (outside text, "" when it named none), is not
// logind; `signal` is the signal's name. Each sender is told once, and only
// the first 16 senders are (a log line then says that no more are).
using IgnoredSignalLog = std::function<void(const std::string& signal, const std::string& sender)>;

// logind on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard one):
// this session's Active property, its Lock and Unlock, and PrepareForSleep,
// which a delay inhibitor taken in the name of `who` holds back. A signal
// counts only when it comes from the connection that owns logind's name as
// the bus last told; with no owner known, none counts. Nothing when no system
// bus answers; `log` gets a line saying why (and any later problem).
std::unique_ptr<SessionEvents> OpenLogindSessionEvents(const std::string& who,
                                                       std::function<void(const std::string&)> log,
                                                       IgnoredSignalLog ignored);

}  // namespace platform
