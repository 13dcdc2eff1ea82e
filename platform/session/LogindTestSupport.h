#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "testing/AsyncAsUser.h"
#include "testing/ChildProcess.h"
#include "testing/OtherUsers.h"
#include "testing/TempDir.h"

namespace platform::logind_testing {

// Test support: a private message bus and a stand-in for logind on it.

inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
inline constexpr const char* kSession = "org.freedesktop.login1.Session";

inline sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The unique names of the connections of process `pid`, as any client of the
// bus can learn them; `bus`'s own is left out.
inline std::vector<std::string> ConnectionsOf(sd_bus* bus, pid_t pid) {
    std::vector<std::string> found;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, &raw, nullptr) < 0) {
        return found;
    }
    char** names = nullptr;
    const int rc = sd_bus_message_read_strv(raw, &names);
    sd_bus_message_unref(raw);
    if (rc < 0) return found;
    const char* own = nullptr;
    sd_bus_get_unique_name(bus, &own);
    for (char** name = names; *name != nullptr; ++name) {
        std::uint32_t owner = 0;
        if ((*name)[0] == ':' && (own == nullptr || std::string(own) != *name) &&
            sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", nullptr, &raw, "s", *name) >= 0) {
            if (sd_bus_message_read(raw, "u", &owner) >= 0 && owner == static_cast<std::uint32_t>(pid)) {
                found.emplace_back(*name);
            }
            sd_bus_message_unref(raw);
        }
        std::free(*name);
    }
    std::free(names);
    return found;
}

// One signal as any connection can send it, addressed to one connection.
struct Signal {
    const char* path;
    const char* interface;
    const char* member;
    std::function<int(sd_bus_message*)> append;  // its arguments
};

inline Signal PrepareForSleep(bool start) {
    return {kManagerPath, kManager, "PrepareForSleep",
            [start](sd_bus_message* m) { return sd_bus_message_append(m, "b", start ? 1 : 0); }};
}
inline Signal SessionSignal(const char* member) {
    return {kSessionPath, kSession, member, [](sd_bus_message*) { return 0; }};
}
// The session's PropertiesChanged that tells Active.
inline Signal SessionActive(bool active) {
    return {kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", [active](sd_bus_message* m) {
                return sd_bus_message_append(m, "sa{sv}as", kSession, 1, "Active", "b", active ? 1 : 0, 0);
            }};
}
// The bus's NameOwnerChanged that says the connection sending it took logind's
// name from `old`.
inline Signal LogindTakenBySender(const std::string& old) {
    return {"/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", [old](sd_bus_message* m) {
                const char* sender = nullptr;
                if (sd_bus_get_unique_name(sd_bus_message_get_bus(m), &sender) < 0) return -EINVAL;
                return sd_bus_message_append(m, "sss", "org.freedesktop.login1", old.c_str(), sender);
            }};
}

// Sends `signal` to `destination` alone; true once the bus has routed it (the
// bus answers a call only after it has handled what the caller sent before).
inline bool SendSignal(sd_bus* bus, const std::string& destination, const Signal& signal) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(bus, &raw, signal.path, signal.interface, signal.member) < 0) return false;
    const bool built =
        sd_bus_message_set_destination(raw, destination.c_str()) >= 0 && signal.append(raw) >= 0;
    const bool sent = built && sd_bus_send(bus, raw, nullptr) >= 0;
    sd_bus_message_unref(raw);
    return sent && sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetId", nullptr, nullptr, nullptr) >= 0;
}

// Whether the other end of a pipe's read end `fd` is still open somewhere.
inline bool WriterOpen(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 0;
}

// The parts of logind the session events use, owning its name on a private
// bus and served on a thread of its own.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) : bus_(Connect(address)), wake_(::eventfd(0, EFD_CLOEXEC)) {
        if (bus_ == nullptr || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
        sd_bus_add_object_vtable(bus_, nullptr, kManagerPath, kManager, kManagerTable, this);
        sd_bus_add_object_vtable(bus_, nullptr, kSessionPath, kSession, kSessionTable, this);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeLogind() {
        if (thread_.joinable()) {
            Do([this](sd_bus*) { stop_ = true; });
            thread_.join();
        }
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    }

    bool Ready() const { return thread_.joinable(); }
    // Its connection's unique name.
    std::string Name() const {
        const char* name = nullptr;
        if (bus_ == nullptr || sd_bus_get_unique_name(bus_, &name) < 0) return {};
        return name;
    }

    // Runs `work` on the bus's thread and waits for it.
    void Do(std::function<void(sd_bus*)> work) {
        std::unique_lock<std::mutex> guard(lock_);
        work_.push_back(std::move(work));
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
        done_.wait(guard, [this] { return work_.empty(); });
    }

    void Emit(const char* path, const char* interface, const char* member, const char* types = nullptr,
              int value = 0) {
        Do([=](sd_bus* bus) {
            if (types != nullptr) sd_bus_emit_signal(bus, path, interface, member, types, value);
            else sd_bus_emit_signal(bus, path, interface, member, nullptr);
        });
    }
    void SetActive(bool active) {
        Do([this, active](sd_bus* bus) {
            active_ = active;
            sd_bus_emit_properties_changed(bus, kSessionPath, kSession, "Active", nullptr);
        });
    }

    std::size_t Inhibitors() {
        std::lock_guard<std::mutex> guard(lock_);
        return inhibitors_.size();
    }
    bool InhibitorHeld(std::size_t index) {
        std::lock_guard<std::mutex> guard(lock_);
        return WriterOpen(inhibitors_.at(index).Get());
    }
    std::vector<std::string> InhibitArguments() {
        std::lock_guard<std::mutex> guard(lock_);
        return inhibitArguments_;
    }

private:
    static int GetSession(sd_bus_message* call, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(call, "o", kSessionPath);
    }
    static int Inhibit(sd_bus_message* call, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        const char* text[4] = {};
        if (sd_bus_message_read(call, "ssss", &text[0], &text[1], &text[2], &text[3]) < 0) return -EINVAL;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        const UniqueFd writeEnd(ends[1]);
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->inhibitors_.emplace_back(ends[0]);
            self->inhibitArguments_.assign(std::begin(text), std::end(text));
        }
        return sd_bus_reply_method_return(call, "h", writeEnd.Get());
    }
    static int GetActive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(data)->active_ ? 1 : 0);
    }

    void Serve() {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            pollfd watched[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                                 {wake_.Get(), POLLIN, 0}};
            ::poll(watched, 2, 100);
            if (watched[1].revents == 0) continue;
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
            std::unique_lock<std::mutex> guard(lock_);
            while (!work_.empty()) {
                auto work = std::move(work_.front());
                guard.unlock();
                work(bus_);
                sd_bus_flush(bus_);
                guard.lock();
                work_.erase(work_.begin());
            }
            done_.notify_all();
        }
    }

    static constexpr sd_bus_vtable kManagerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSession", "s", "o", &FakeLogind::GetSession, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kSessionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Active", "b", &FakeLogind::GetActive, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("Lock", "", 0),
        SD_BUS_SIGNAL("Unlock", "", 0),
        SD_BUS_VTABLE_END};

    sd_bus* bus_;
    UniqueFd wake_;
    std::thread thread_;
    bool stop_ = false;  // the bus thread's own
    bool active_ = true;
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<std::function<void(sd_bus*)>> work_;
    std::vector<UniqueFd> inhibitors_;
    std::vector<std::string> inhibitArguments_;
};

// The system bus's policy as the distribution ships it: the <policy> elements
// of its main configuration, then those of the services' files, in the order
// the bus reads them. Nothing else of those files is taken (the listen
// address, pid file, user, service activation), so that a bus run with these
// never touches the host's own. Empty when the main file cannot be read.
inline std::string StockSystemPolicies() {
    std::vector<std::filesystem::path> files{"/usr/share/dbus-1/system.conf"};
    for (const char* folder : {"/usr/share/dbus-1/system.d", "/etc/dbus-1/system.d"}) {
        std::vector<std::filesystem::path> services;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".conf") services.push_back(entry.path());
        }
        std::sort(services.begin(), services.end());
        files.insert(files.end(), services.begin(), services.end());
    }
    std::string policies;
    for (const std::filesystem::path& file : files) {
        tinyxml2::XMLDocument document;
        if (document.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) {
            if (file == files.front()) return {};
            continue;
        }
        const tinyxml2::XMLElement* root = document.FirstChildElement("busconfig");
        if (root == nullptr) continue;
        for (const tinyxml2::XMLElement* policy = root->FirstChildElement("policy"); policy != nullptr;
             policy = policy->NextSiblingElement("policy")) {
            tinyxml2::XMLPrinter printer(nullptr, true);
            policy->Accept(&printer);
            policies += printer.CStr();
        }
    }
    return policies;
}

// Who may do what on a private bus.
enum class BusPolicy {
    Open,         // anyone may own any name and send anything
    StockSystem,  // the system bus's (StockSystemPolicies): root alone may own logind's name, anyone may send signals
};

// A message bus of its own, reached over a socket in a temporary folder; no
// address, and the reason in Missing(), when the bus daemon is not installed
// or cannot serve the running user (it looks every client up by name, so a uid
// without an entry in the user database is turned away). The folder of a bus
// with the system's policy lets other users pass to the socket, so that
// another user's connection can be tried on it.
class PrivateBus {
public:
    explicit PrivateBus(BusPolicy policy = BusPolicy::Open)
        : folder_(policy == BusPolicy::StockSystem ? testing_support::TempDir::Place::OthersMayPass
                                                   : testing_support::TempDir::Place::Private) {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
            missing_ = "no dbus-daemon to run a private bus";
            return;
        }
        if (::getpwuid(::getuid()) == nullptr) {
            missing_ = "dbus-daemon serves no uid without an entry in the user database";
            return;
        }
        std::string rules =
            "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
            "<allow receive_sender=\"*\"/></policy>";
        if (policy == BusPolicy::StockSystem) {
            rules = StockSystemPolicies();
            if (rules.empty()) {
                missing_ = "no system bus policy to copy in /usr/share/dbus-1/system.conf";
                return;
            }
            ::chmod(folder_.path().c_str(), 0711);
        }
        folder_.WriteFile("bus.conf",
                          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:dir=" + folder_.path().string() +
                              "</listen><auth>EXTERNAL</auth>" + rules + "</busconfig>\n");
        testing_support::ChildOptions options;
        options.program = "/usr/bin/dbus-daemon";
        options.args = {"--config-file=" + folder_.str() + "bus.conf", "--nofork", "--print-address"};
        daemon_ = std::make_unique<testing_support::ChildProcess>(options);
        address_ = daemon_->ReadOutputUntil("\n", std::chrono::seconds(20));
        while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        if (address_.empty()) missing_ = "dbus-daemon gave no address";
    }
    const std::string& Address() const { return address_; }
    const std::string& Missing() const { return missing_; }

private:
    std::string missing_;
    testing_support::TempDir folder_;
    std::unique_ptr<testing_support::ChildProcess> daemon_;
    std::string address_;
};

// A connection that is not logind, and what it sent.
struct Intruder {
    std::string name;      // its unique name; "" when it could not connect
    std::size_t sent = 0;  // signals the bus routed
};

// A connection of user `uid` (this process's own needs no privilege, another
// needs root) that sends each of `signals` to every connection of process
// `target` but `logind`, as that user finds them.
inline Intruder Intrude(const std::string& address, uid_t uid, pid_t target, const std::string& logind,
                        const std::vector<Signal>& signals) {
    const auto send = [&] {
        Intruder intruder;
        sd_bus* bus = Connect(address);
        if (bus == nullptr) return intruder;
        const char* name = nullptr;
        if (sd_bus_get_unique_name(bus, &name) >= 0) intruder.name = name;
        for (const std::string& peer : ConnectionsOf(bus, target)) {
            if (peer == logind) continue;
            for (const Signal& signal : signals) {
                if (SendSignal(bus, peer, signal)) ++intruder.sent;
            }
        }
        sd_bus_flush_close_unref(bus);
        return intruder;
    };
    return testing_support::AsyncAsUser(uid, send).get();
}

// The user another connection on a bus of `policy` is made by: another user
// where this process may act as one and the bus lets that user in (the system
// policy lets every user of the user database in), else this process's own.
inline uid_t IntruderUser(BusPolicy policy) {
    if (policy == BusPolicy::StockSystem && testing_support::CanActAsOtherUser() &&
        ::getpwuid(testing_support::OtherUser(0)) != nullptr) {
        return testing_support::OtherUser(0);
    }
    return ::geteuid();
}

}  // namespace platform::logind_testing
