#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/session/SessionEvents.h"
#include "testing/ChildProcess.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

using testing_support::ScopedVariable;
using testing_support::WaitUntil;

constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
constexpr const char* kSession = "org.freedesktop.login1.Session";

sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Whether the other end of a pipe's read end `fd` is still open somewhere.
bool WriterOpen(int fd) {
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

// A message bus of this test alone, reached over a socket in a temporary folder.
class PrivateBus {
public:
    PrivateBus() {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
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
    }
    const std::string& Address() const { return address_; }

private:
    testing_support::TempDir folder_;
    std::unique_ptr<testing_support::ChildProcess> daemon_;
    std::string address_;
};

class LogindSessionEventsTest : public ::testing::Test {
protected:
    std::vector<SessionEvent> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    bool WaitForEvents(std::size_t count) {
        return WaitUntil([&] { return Events().size() >= count; });
    }
    SessionEvents::Handler Recorder() {
        return [this](SessionEvent event) {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(event);
        };
    }

    std::vector<std::string> log_;
    std::mutex lock_;
    std::vector<SessionEvent> events_;
};

TEST_F(LogindSessionEventsTest, WithoutASystemBusThereIsNoSourceAndALogLine) {
    testing_support::TempDir folder;
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.str() + "absent");
    EXPECT_EQ(OpenLogindSessionEvents("Korvex Gestara", [&](const std::string& line) { log_.push_back(line); }),
              nullptr);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("no system bus (", 0), 0u) << log_[0];
}

TEST_F(LogindSessionEventsTest, SessionSwitchLockAndSleepWithTheDelayLockHeldUntilSleepIsAllowed) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    auto source = OpenLogindSessionEvents("Korvex Gestara", [&](const std::string& line) { log_.push_back(line); });
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(log_.empty()) << log_.front();
    ASSERT_EQ(logind.Inhibitors(), 1u);
    EXPECT_EQ(logind.InhibitArguments(),
              (std::vector<std::string>{"sleep", "Korvex Gestara", "closes the touch frames before sleep", "delay"}));
    source->Start(Recorder());

    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 1);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_TRUE(logind.InhibitorHeld(0)) << "the sleep waits";
    source->AllowSleep();
    EXPECT_FALSE(logind.InhibitorHeld(0));
    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 0);
    ASSERT_TRUE(WaitForEvents(2));
    ASSERT_EQ(logind.Inhibitors(), 2u) << "a new delay lock for the next sleep";
    EXPECT_TRUE(logind.InhibitorHeld(1));

    logind.Emit(kSessionPath, kSession, "Lock");
    logind.Emit(kSessionPath, kSession, "Unlock");
    logind.SetActive(false);
    logind.SetActive(false);
    logind.SetActive(true);
    ASSERT_TRUE(WaitForEvents(6));

    // Another peer on the bus cannot pose as logind.
    sd_bus* intruder = Connect(bus.Address());
    ASSERT_NE(intruder, nullptr);
    sd_bus_emit_signal(intruder, kManagerPath, kManager, "PrepareForSleep", "b", 1);
    sd_bus_emit_signal(intruder, kSessionPath, kSession, "Lock", nullptr);
    // The bus answers only after it has routed what the intruder sent before.
    sd_bus_call_method(intruder, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                       nullptr, nullptr, nullptr);
    sd_bus_flush_close_unref(intruder);
    logind.Emit(kSessionPath, kSession, "Unlock");
    ASSERT_TRUE(WaitForEvents(7));
    EXPECT_EQ(Events(), (std::vector<SessionEvent>{SessionEvent::Suspending, SessionEvent::Resumed,
                                                   SessionEvent::Locked, SessionEvent::Unlocked,
                                                   SessionEvent::SwitchedAway, SessionEvent::SwitchedBack,
                                                   SessionEvent::Unlocked}));
    source.reset();
    EXPECT_FALSE(logind.InhibitorHeld(1)) << "released with the source";
}

}  // namespace
}  // namespace platform
