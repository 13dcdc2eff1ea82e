/*
 * Watches the login manager over the system D-Bus and turns its signals into SessionEvents.
 * OpenLogindSessionEvents opens the bus and an eventfd, and the constructor then asks,
 * synchronously, for the session's object path and a sleep delay inhibitor. Start registers the
 * signal matches, learns which unique connection owns logind's name and the session's Active
 * state, and starts a thread that runs the bus loop, from which every handler is called. A signal
 * counts only if its sender is that owner, which is tracked through the bus's NameOwnerChanged.
 * The inhibitor is released by AllowSleep and taken again on resume, under a mutex since these
 * happen on different threads.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/session/SessionEvents.h"
#include "platform/thread/ThreadName.h"

namespace platform {
namespace {

// These are the well-known names, paths and interfaces of logind and of the bus daemon used by the
// calls and matches below.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Only the bus itself sends as kBus; it tells who owns logind's name.
constexpr const char* kOwnerWatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.freedesktop.login1'";
// Senders of ignored signals told one by one; any more are not, so that a flood
// of connections cannot fill the log.
constexpr std::size_t kToldSenders = 16;
// 2000000 microseconds: each synchronous method call waits at most two seconds.
constexpr std::uint64_t kCallTimeoutMicroseconds = 2000000;

// Deleters let unique_ptr drop the sd-bus references; the bus is flushed before it is closed, so
// queued messages still go out.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotCloser {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageCloser {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusHandle = std::unique_ptr<sd_bus, BusCloser>;
using SlotHandle = std::unique_ptr<sd_bus_slot, SlotCloser>;
using MessageHandle = std::unique_ptr<sd_bus_message, MessageCloser>;

// The error of one bus call; freed with it.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* Get() { return &error_; }
    // Returns the bus's own message when the call set one, else the text for the errno whose
    // negation sd-bus returned in `rc`.
    std::string Text(int rc) const { return error_.message != nullptr ? error_.message : std::strerror(-rc); }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The poll timeout in Run is worked out against the bus's deadline, which sd_bus_get_timeout gives
// as an absolute monotonic time in microseconds.
std::uint64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

class LogindSessionEvents final : public SessionEvents {
public:
    LogindSessionEvents(BusHandle bus, UniqueFd wake, std::string who, std::function<void(const std::string&)> log,
                        IgnoredSignalLog ignored)
        : bus_(std::move(bus)),
          wake_(std::move(wake)),
          who_(std::move(who)),
          log_(std::move(log)),
          ignored_(std::move(ignored)) {
        FindSession();
        TakeInhibitor();
    }

    // Writing 1 to the eventfd makes it readable, which Run's poll takes as the signal to return,
    // so the join does not wait on the bus. The matches are dropped only after the thread is gone,
    // while the bus they belong to still exists.
    ~LogindSessionEvents() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
            thread_.join();
        }
        slots_.clear();
    }

    // Everything before the thread starts runs on the caller's thread, so handler_ is set before
    // the bus thread can read it. Lock, Unlock and PropertiesChanged are watched only when
    // FindSession found a session; otherwise only sleep and resume are reported.
    void Start(Handler handler) override {
        handler_ = std::move(handler);
        // Watched before it is asked, so that no change of owner in between is missed.
        WatchOwner();
        AddMatch(kManagerPath, kManager, "PrepareForSleep", &LogindSessionEvents::OnPrepareForSleep);
        if (!sessionPath_.empty()) {
            AddMatch(sessionPath_.c_str(), kSession, "Lock", &LogindSessionEvents::OnLock);
            AddMatch(sessionPath_.c_str(), kSession, "Unlock", &LogindSessionEvents::OnUnlock);
            AddMatch(sessionPath_.c_str(), kProperties, "PropertiesChanged",
                     &LogindSessionEvents::OnPropertiesChanged);
        }
        ReadOwner();
        // If Active cannot be read, the session is taken to be active, so the first change
        // reported is a switch away.
        if (!sessionPath_.empty()) active_ = ReadActive().value_or(true);
        thread_ = std::thread([this] { Run(); });
    }

    // Closing the inhibitor's descriptor releases the delay lock and lets the pending sleep go on.
    // This runs on the caller's thread while TakeInhibitor may run on the bus thread, hence the
    // lock.
    void AllowSleep() override {
        std::lock_guard<std::mutex> guard(lock_);
        inhibitor_.Reset();
    }

private:
    // This process's session, else the user's display session.
    void FindSession() {
        BusError error;
        sd_bus_message* raw = nullptr;
        // The "auto" argument lets logind pick the session; when no path comes back, the session
        // matches in Start are skipped.
        const int rc = sd_bus_call_method(bus_.get(), kLogind, kManagerPath, kManager, "GetSession", error.Get(), &raw,
                                          "s", "auto");
        const MessageHandle reply(raw);
        const char* path = nullptr;
        if (rc < 0 || sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) {
            log_("no login session found (" + error.Text(rc) + "): only sleep and resume are watched\n");
            return;
        }
        sessionPath_ = path;
    }

    // The delay inhibitor that holds the next sleep back until AllowSleep.
    void TakeInhibitor() {
        BusError error;
        sd_bus_message* raw = nullptr;
        const int rc = sd_bus_call_method(bus_.get(), kLogind, kManagerPath, kManager, "Inhibit", error.Get(), &raw,
                                          "ssss", "sleep", who_.c_str(), "closes the touch frames before sleep",
                                          "delay");
        const MessageHandle reply(raw);
        int fd = -1;
        // On failure no inhibitor is held and sleep proceeds without waiting; the next resume
        // tries again.
        if (rc < 0 || sd_bus_message_read(reply.get(), "h", &fd) < 0) {
            log_("no sleep delay lock (" + error.Text(rc) +
                 "): the frames may still be open when the machine sleeps\n");
            return;
        }
        // The descriptor belongs to the reply; the copy is ours.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        std::lock_guard<std::mutex> guard(lock_);
        inhibitor_.Reset(copy);
    }

    // Reads the session's Active property with a blocking call; returns nothing when the call
    // fails.
    std::optional<bool> ReadActive() {
        BusError error;
        int active = 0;
        if (sd_bus_get_property_trivial(bus_.get(), kLogind, sessionPath_.c_str(), kSession, "Active", error.Get(),
                                        'b', &active) < 0) {
            return std::nullopt;
        }
        return active != 0;
    }

    void WatchOwner() {
        sd_bus_slot* slot = nullptr;
        // The rule limits NameOwnerChanged to the bus daemon and logind's name; the handler still
        // checks the sender itself.
        const int rc = sd_bus_add_match(bus_.get(), &slot, kOwnerWatch, &LogindSessionEvents::OnOwnerChanged, this);
        if (rc < 0) {
            log_(std::string("cannot follow which connection is logind (") + std::strerror(-rc) +
                 "): once logind restarts, its signals are ignored\n");
            return;
        }
        slots_.emplace_back(slot);
    }

    // Until the bus names logind's owner, no signal counts.
    void ReadOwner() {
        BusError error;
        sd_bus_message* raw = nullptr;
        const int rc = sd_bus_call_method(bus_.get(), kBus, kBusPath, kBus, "GetNameOwner", error.Get(), &raw, "s",
                                          kLogind);
        const MessageHandle reply(raw);
        const char* owner = nullptr;
        // A name with no owner just means logind is not running yet, so that case is not logged.
        // owner_ stays empty until OnOwnerChanged fills it in when logind appears.
        if (rc < 0 || sd_bus_message_read(reply.get(), "s", &owner) < 0 || owner == nullptr) {
            if (!sd_bus_error_has_name(error.Get(), SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
                log_("cannot tell which connection is logind (" + error.Text(rc) +
                     "): its signals count once it starts again\n");
            }
            return;
        }
        owner_ = owner;
    }

    // Whether `message` comes from logind; else it is ignored, and its sender told once.
    bool FromLogind(sd_bus_message* message, const char* signal) {
        const char* sender = sd_bus_message_get_sender(message);
        // An empty owner_ rejects every sender, and a null sender is never logind.
        if (sender != nullptr && !owner_.empty() && owner_ == sender) return true;
        Ignore(signal, sender);
        return false;
    }

    // Reports each distinct sender once, through ignored_. After kToldSenders distinct names, the
    // next new one writes a single log line and nothing more is reported. Example: 20 senders give
    // 16 ignored_ calls, one log line from the 17th, and silence for the last three. A null sender
    // is counted under the empty name.
    void Ignore(const char* signal, const char* sender) {
        const std::string name = sender != nullptr ? sender : "";
        if (toldAll_ || toldSenders_.count(name) != 0) return;
        if (toldSenders_.size() == kToldSenders) {
            toldAll_ = true;
            log_("signals of yet more connections that are not logind are ignored: no more are told\n");
            return;
        }
        toldSenders_.insert(name);
        if (ignored_) ignored_(signal, name);
    }

    void AddMatch(const char* path, const char* interface, const char* member, sd_bus_message_handler_t callback) {
        sd_bus_slot* slot = nullptr;
        // Each match is filtered by logind's well-known name, path, interface and member. The
        // callback gets `this`, so the slots must not outlive the object.
        const int rc = sd_bus_match_signal(bus_.get(), &slot, kLogind, path, interface, member, callback, this);
        if (rc < 0) {
            log_(std::string("cannot watch ") + member + ": " + std::strerror(-rc) + "\n");
            return;
        }
        slots_.emplace_back(slot);
    }

    void Deliver(SessionEvent event) {
        if (handler_) handler_(event);
    }

    // Repeated states are dropped: two Active=false signals in a row give one SwitchedAway.
    void OnActive(bool active) {
        if (active == active_) return;
        active_ = active;
        Deliver(active ? SessionEvent::SwitchedBack : SessionEvent::SwitchedAway);
    }

    // NameOwnerChanged(s name, s old owner, s new owner), the new one "" when the name is free.
    static int OnOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<LogindSessionEvents*>(data);
        const char* sender = sd_bus_message_get_sender(message);
        // Only the bus daemon may report owner changes. A forged NameOwnerChanged from another
        // connection is treated like any ignored signal and leaves owner_ alone.
        if (sender == nullptr || std::strcmp(sender, kBus) != 0) {
            self->Ignore("NameOwnerChanged", sender);
            return 0;
        }
        const char* name = nullptr;
        const char* old = nullptr;
        const char* owner = nullptr;
        // An unreadable message clears the known owner, so signals are ignored until the bus names
        // one again.
        if (sd_bus_message_read(message, "sss", &name, &old, &owner) < 0) {
            self->owner_.clear();
            return 0;
        }
        // The new owner is "" when logind's name was released, so every later signal is ignored
        // until logind returns under a new unique name.
        if (std::strcmp(name, kLogind) == 0) self->owner_ = owner;
        return 0;
    }

    static int OnPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<LogindSessionEvents*>(data);
        if (!self->FromLogind(message, "PrepareForSleep")) return 0;
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) < 0) return 0;
        // True means the machine is about to sleep, false that it woke. On waking, a fresh delay
        // inhibitor is taken before Resumed goes out, so the next sleep is held back too.
        if (start != 0) {
            self->Deliver(SessionEvent::Suspending);
        } else {
            self->TakeInhibitor();
            self->Deliver(SessionEvent::Resumed);
        }
        return 0;
    }

    static int OnLock(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<LogindSessionEvents*>(data);
        if (self->FromLogind(message, "Lock")) self->Deliver(SessionEvent::Locked);
        return 0;
    }

    static int OnUnlock(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<LogindSessionEvents*>(data);
        if (self->FromLogind(message, "Unlock")) self->Deliver(SessionEvent::Unlocked);
        return 0;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated).
    static int OnPropertiesChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<LogindSessionEvents*>(data);
        if (!self->FromLogind(message, "PropertiesChanged")) return 0;
        const char* interface = nullptr;
        // Only changes to the Session interface matter; other interfaces on the same path are
        // skipped.
        if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, kSession) != 0) return 0;
        std::optional<bool> active;
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
        // Walks the changed-properties dictionary entry by entry. Active is read as a boolean
        // variant and every other value is skipped; any read error drops the whole signal.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) return 0;
            int value = 0;
            if (std::strcmp(name, "Active") == 0) {
                if (sd_bus_message_read(message, "v", "b", &value) < 0) return 0;
                active = value != 0;
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return 0;
            }
            if (sd_bus_message_exit_container(message) < 0) return 0;
        }
        if (sd_bus_message_exit_container(message) < 0) return 0;
        // When Active is only listed as invalidated, its value is not in the signal and is read
        // back from logind with a blocking call.
        if (!active && sd_bus_message_enter_container(message, 'a', "s") >= 0) {
            const char* name = nullptr;
            while (sd_bus_message_read(message, "s", &name) > 0) {
                if (std::strcmp(name, "Active") == 0) active = self->ReadActive();
            }
        }
        if (active) self->OnActive(*active);
        return 0;
    }

    // Dispatches every queued message before waiting, since sd_bus_process handles one per call
    // and returns 0 only when none is left. A negative result means the connection is lost and
    // ends the thread for good.
    void Run() {
        NameCurrentThread("kx-session");
        for (;;) {
            int rc = 0;
            do {
                rc = sd_bus_process(bus_.get(), nullptr);
            } while (rc > 0);
            if (rc < 0) {
                log_(std::string("the system bus went away: ") + std::strerror(-rc) + "\n");
                return;
            }
            int timeoutMs = -1;
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
                const std::uint64_t now = MonotonicMicroseconds();
                // Rounds up to whole milliseconds so poll does not wake before the deadline: 1500
                // us left gives (1500 + 999) / 1000 = 2 ms. A deadline already past gives 0, and
                // no deadline (UINT64_MAX) leaves -1, a wait without end.
                timeoutMs = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
            }
            pollfd watched[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
                                 {wake_.Get(), POLLIN, 0}};
            // EINTR just loops back, and any other poll failure ends the thread. Any event on the
            // eventfd, which only the destructor writes, ends it too.
            if (::poll(watched, 2, timeoutMs) < 0 && errno != EINTR) return;
            if (watched[1].revents != 0) return;
        }
    }

    BusHandle bus_;
    UniqueFd wake_;
    std::string who_;
    std::function<void(const std::string&)> log_;
    IgnoredSignalLog ignored_;
    // Empty when no session was found.
    std::string sessionPath_;
    // Own the match registrations; dropping one removes its match.
    std::vector<SlotHandle> slots_;
    // Set in Start and called only from the bus thread.
    Handler handler_;
    bool active_ = true;                 // the bus thread's own, as are the next three
    std::string owner_;                  // logind's unique name; "" while none is known
    std::set<std::string> toldSenders_;  // of ignored signals
    bool toldAll_ = false;               // kToldSenders were told, and that no more are
    std::mutex lock_;                    // guards the inhibitor
    // Holds the delay inhibitor's descriptor; empty while sleep is allowed and when none could be
    // taken.
    UniqueFd inhibitor_;
    std::thread thread_;
};

}  // namespace

// Returns nothing, after one log line, when the system bus cannot be opened or the eventfd cannot
// be made. Otherwise the returned source already holds the inhibitor if logind gave one.
std::unique_ptr<SessionEvents> OpenLogindSessionEvents(const std::string& who,
                                                       std::function<void(const std::string&)> log,
                                                       IgnoredSignalLog ignored) {
    sd_bus* raw = nullptr;
    const int rc = sd_bus_open_system(&raw);
    BusHandle bus(raw);
    if (rc < 0) {
        log("no system bus (" + std::string(std::strerror(-rc)) + "): session and sleep events are not watched\n");
        return nullptr;
    }
    // The first calls run while the panel starts; a bus that does not answer must not hold it up long.
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    // Non-blocking and close-on-exec; only the destructor writes to it, to wake Run.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Valid()) {
        log(std::string("cannot watch the session: ") + std::strerror(errno) + "\n");
        return nullptr;
    }
    return std::make_unique<LogindSessionEvents>(std::move(bus), std::move(wake), who, std::move(log),
                                                 std::move(ignored));
}

}  // namespace platform
