#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "testing/ChildProcess.h"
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

// A message bus of its own, reached over a socket in a temporary folder; no
// address, and the reason in Missing(), when the bus daemon is not installed
// or cannot serve the running user (it looks every client up by name, so a uid
// without an entry in the user database is turned away).
class PrivateBus {
public:
    PrivateBus() {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
            missing_ = "no dbus-daemon to run a private bus";
            return;
        }
        if (::getpwuid(::getuid()) == nullptr) {
            missing_ = "dbus-daemon serves no uid without an entry in the user database";
            return;
        }
        folder_.WriteFile("bus.conf",
                          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:dir=" +
                              folder_.path().string() +
                              "</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                              "<allow receive_sender=\"*\"/></policy></busconfig>\n");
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

}  // namespace platform::logind_testing
