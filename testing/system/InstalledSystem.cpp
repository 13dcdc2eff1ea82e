/*
 * Installs the built programs with cmake into a temporary prefix and writes a scenario with one
 * simulated frame and a still touch. It then gives tests the paths, environments and child-process
 * options that tie every program they start to the run's own runtime folder. That runtime folder
 * value links the rest: ProcessesOfTheRun finds live processes whose environment names it, Running
 * narrows them by image path, and the destructor kills whatever is found. The digitizer-log
 * readers decode what the programs wrote and compare contacts with the stored touch. The free
 * functions query the proc filesystem, a process's environment and the X display at $DISPLAY.
 */
#include "testing/system/InstalledSystem.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "commonlib/device/OpenHidSystem.h"
#include "diagtool/testing/KeyPress.h"
#include "platform/process/ProcProcessControl.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/ProcStat.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;

// One frame of 120 x 80 LEDs, three directions a side.
constexpr const char* kSerial = "KXSYS0001";

// A process whose stat cannot be read counts like a zombie, so one that has already gone is
// treated as not alive.
bool IsZombie(int pid) {
    const auto stat = testing_support::ReadProcStat(pid);
    return !stat || stat->state == 'Z';
}

}  // namespace

// A failed install throws nothing: cmake's standard output and its error file end up in
// installError_, so tests must check InstallError before using the programs.
InstalledSystem::InstalledSystem(StillTouch touch, std::uint16_t firmware, const std::string& moreTouches,
                                 Strip strip)
    : touch_(touch) {
    std::filesystem::create_directories(RuntimeDir());
    // Replacing the permissions with owner_all leaves the runtime folder at 0700, even when other
    // users are later let into the run folder.
    std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The firmware is printed in hex and std::dec is restored so the times and coordinates after
    // it stay decimal; with no padding, 0x0250 is written as "firmware=0x250". Both the from and
    // to of the touch line use the same point, which keeps the touch still.
    std::ofstream(dir_.str() + "system.scenario")
        << "frame " << kSerial << " firmware=0x" << std::hex << firmware << std::dec
        << " leds=120,80 size_mm=900,600 axes=3,3 offset=2,2 rate=100\n"
        << "touch " << kSerial << " start=" << touch.startMs << " end=" << touch.endMs << " from=" << touch.x << "," << touch.y
        << " to=" << touch.x << "," << touch.y << " diameter_mm=12\n"
        << moreTouches;

    testing_support::ChildOptions install;
    install.program = KORVEX_CMAKE_COMMAND;
    install.args = {"--install", KORVEX_BUILD_DIR, "--prefix", Prefix()};
    if (strip == Strip::Yes) install.args.push_back("--strip");
    install.stderrPath = dir_.str() + "install.err";
    testing_support::ChildProcess cmake(install);
    const std::string output = cmake.ReadOutputToEnd(120s);
    // WaitExit gives an optional, and an empty one also differs from 0, so a timed-out install
    // counts as failed.
    if (cmake.WaitExit(120s) != 0) installError_ = output + dir_.ReadFile("install.err");
}

InstalledSystem::~InstalledSystem() {
    // SIGKILL reaches every live process that names this runtime folder, including ones started by
    // the run's own programs and not by the test.
    for (const int pid : ProcessesOfTheRun()) ::kill(pid, SIGKILL);
}

std::string InstalledSystem::Serial() { return kSerial; }

std::string InstalledSystem::OnPath(const std::string& name) const {
    std::string onPath = "korvex-" + name;
    // The cast to unsigned char keeps tolower defined for bytes above 127. For example, "Panel"
    // becomes <prefix>bin/korvex-panel.
    for (char& c : onPath) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Prefix() + "bin/" + onPath;
}

std::map<std::string, std::string> InstalledSystem::Environment() const {
    // Every path lies inside this object's temporary folder, so tests running side by side share
    // no runtime folder, log, store or settings. XDG_CONFIG_HOME is the folder that holds the
    // korvex/config.xml named by UserConfig.
    return {{"KORVEX_PROGRAM_DIR", ""},
            {"KORVEX_RUNTIME_DIR", RuntimeDir()},
            {"KORVEX_REGISTRY", dir_.str() + "registry.xml"},
            {"KORVEX_SIM_FRAMES", dir_.str() + "system.scenario"},
            {"KORVEX_DIGITIZER_LOG", DigitizerLog()},
            {"KORVEX_SYSTEM_ROOT", dir_.str() + "store"},
            {"KORVEX_USER_CONFIG", ""},
            {"XDG_STATE_HOME", StateFolder()},
            {"XDG_CONFIG_HOME", dir_.str() + "config"}};
}

// The run folder is opened to 0755 so the other user can reach noframes.scenario and lsan.supp in
// it.
std::map<std::string, std::string> InstalledSystem::PrepareOtherUsersRun(const std::string& home) const {
    ::chmod(dir_.str().c_str(), 0755);
    testing_support::WriteBytes(dir_.str() + "noframes.scenario",
                                "frame KXLATER0001 firmware=0x0250 leds=96,54 size_mm=520,293 axes=3,3 offset=4,4 "
                                "rate=100 arrive=3600000\n");
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_STATE_HOME", ""},
            {"XDG_RUNTIME_DIR", ""},
            {"KORVEX_RUNTIME_DIR", ""},
            {"KORVEX_REGISTRY", ""},
            {"KORVEX_USER_CONFIG", ""},
            {"KORVEX_PROGRAM_DIR", ""},
            {"KORVEX_SIM_FRAMES", dir_.str() + "noframes.scenario"},
            {"KORVEX_DIGITIZER_LOG", home + "/digitizer.log"},
            {"DISPLAY", ""},
            {"LSAN_OPTIONS", LeakOptionsForOtherUser()}};
}

// Example: "detect_leaks=1:suppressions=/src/lsan.supp" becomes
// "detect_leaks=1:suppressions=<folder>lsan.supp", with the copy made readable by all (0644). If
// LSAN_OPTIONS is unset, the result is empty.
std::string InstalledSystem::LeakOptionsForOtherUser() const {
    // The sanitized build's suppressions may lie where the user cannot read
    // them: they are copied beside the run, which the user may read.
    const char* given = std::getenv("LSAN_OPTIONS");
    std::string options;
    std::stringstream parts(given != nullptr ? given : "");
    for (std::string part; std::getline(parts, part, ':');) {
        constexpr std::string_view kSuppressions = "suppressions=";
        if (part.starts_with(kSuppressions)) {
            const std::string copy = dir_.str() + "lsan.supp";
            // Every suppressions part is copied to the same file, so when there are several, the
            // last one copied is the one left on disk.
            testing_support::WriteBytes(copy, testing_support::ReadBytes(part.substr(kSuppressions.size())));
            ::chmod(copy.c_str(), 0644);
            part = std::string(kSuppressions) + copy;
        }
        // A colon goes only between parts, and empty parts are kept, so "a::b" comes back
        // unchanged.
        options += (options.empty() ? "" : ":") + part;
    }
    return options;
}

testing_support::ChildOptions InstalledSystem::OnPathOptions(const std::string& name, std::vector<std::string> args,
                                                             const std::string& errors) const {
    testing_support::ChildOptions options;
    options.program = OnPath(name);
    options.args = std::move(args);
    options.environment = Environment();
    options.stderrPath = dir_.str() + errors;
    return options;
}

testing_support::ChildOptions InstalledSystem::RunnerOptions(const std::string& folder, const std::string& display,
                                                             const std::string& errors) const {
    testing_support::ChildOptions options;
    // The script runs through bash and gets the folder and the build's tools folder as its two
    // arguments.
    options.program = "/bin/bash";
    options.args = {KORVEX_SOURCE_DIR "/scripts/run_programs.sh", folder, KORVEX_TOOLS_DIR};
    options.environment = Environment();
    // The given display replaces any DISPLAY in Environment(); an empty string is passed through
    // as it is.
    options.environment["DISPLAY"] = display;
    options.stderrPath = dir_.str() + errors;
    options.ownProcessGroup = true;
    return options;
}

std::optional<int> InstalledSystem::QuitThePanel(std::chrono::milliseconds limit) const {
    // The quitting start gets the same variables as the run, so it reaches the panel that uses
    // this runtime folder. The result is empty when it does not exit within the limit.
    testing_support::ChildProcess quit(OnPathOptions("panel", {"/q"}, "quit.err"));
    return quit.WaitExit(limit);
}

std::vector<int> InstalledSystem::ProcessesOfTheRun() const {
    platform::ProcProcessControl processes;
    std::vector<int> pids;
    // If the process list cannot be read, no processes are found rather than an error being
    // raised.
    for (const auto& entry : processes.ListProcesses().value_or(std::vector<platform::ProcessEntry>{})) {
        const auto environment = processes.Environment(entry.pid);
        // Processes whose environment cannot be read, such as another user's or one that just
        // exited, are skipped along with zombies.
        if (!environment || IsZombie(entry.pid)) continue;
        const auto runtime = environment->find("KORVEX_RUNTIME_DIR");
        if (runtime != environment->end() && runtime->second == RuntimeDir()) pids.push_back(entry.pid);
    }
    return pids;
}

std::vector<int> InstalledSystem::Running(const std::string& program) const {
    platform::ProcProcessControl processes;
    std::vector<int> pids;
    for (const int pid : ProcessesOfTheRun()) {
        // The match is on the real program in lib/korvex and not on the bin link, so programs
        // started through OnPath are still found.
        if (processes.ImagePath(pid) == Program(program)) pids.push_back(pid);
    }
    return pids;
}

std::vector<std::string> InstalledSystem::SocketsLeft() const {
    std::vector<std::string> sockets;
    std::error_code error;
    // The error_code overload means a missing runtime folder gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(RuntimeDir(), error)) {
        if (entry.is_socket()) sockets.push_back(entry.path().filename().string());
    }
    return sockets;
}

bool InstalledSystem::LockHeld(const std::string& name) const {
    // O_NOFOLLOW refuses a link at the lock's name, and a missing file means no lock is held.
    const int fd = ::open((RuntimeDir() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A lock taken here is released again by close. Any failure of the non-blocking flock, not
    // only contention, is reported as held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool InstalledSystem::TouchReachedTheDigitizer(int tolerance) const {
    using KX_MT_Service::core_testing::DecodeReportLines;
    using KX_MT_Service::core_testing::ReadTextFile;
    // The search stops at the first match. For example, with the touch at 8192,24576 and a
    // tolerance of 50, a contact at 8230,24540 matches because it is 38 and 36 units away.
    for (const auto& report : DecodeReportLines(ReadTextFile(DigitizerLog()))) {
        for (const auto& contact : report.contacts) {
            if (contact.status == platform::ContactStatus::Touching && std::abs(contact.x - touch_.x) <= tolerance &&
                std::abs(contact.y - touch_.y) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

std::vector<platform::ReportedContact> InstalledSystem::TouchingContacts() const {
    using KX_MT_Service::core_testing::DecodeReportLines;
    using KX_MT_Service::core_testing::ReadTextFile;
    std::vector<platform::ReportedContact> contacts;
    for (const auto& report : DecodeReportLines(ReadTextFile(DigitizerLog()))) {
        for (const auto& contact : report.contacts) {
            if (contact.status == platform::ContactStatus::Touching) contacts.push_back(contact);
        }
    }
    return contacts;
}

bool InstalledSystem::EveryContactLifted() const {
    using KX_MT_Service::core_testing::DecodeReportLines;
    using KX_MT_Service::core_testing::ReadTextFile;
    std::map<int, platform::ContactStatus> last;
    for (const auto& report : DecodeReportLines(ReadTextFile(DigitizerLog()))) {
        // Later reports overwrite earlier ones, so each contact id keeps only its last status.
        for (const auto& contact : report.contacts) last[contact.contactId] = contact.status;
    }
    for (const auto& [id, status] : last) {
        if (status == platform::ContactStatus::Touching) return false;
    }
    // An empty log gives false, so a run that never reported any contact does not pass as lifted.
    return !last.empty();
}

bool PrintedNear(const std::string& output, int x, int y, int tolerance) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        int id = 0;
        int px = 0;
        int py = 0;
        // Lines that do not follow the format are skipped. For example, "id 3 down x 8200 y 24570"
        // matches 8192,24576 with a tolerance of 10.
        if (std::sscanf(line.c_str(), "id %d down x %d y %d", &id, &px, &py) == 3 && std::abs(px - x) <= tolerance &&
            std::abs(py - y) <= tolerance) {
            return true;
        }
    }
    return false;
}

int ParentOf(int pid) {
    const auto stat = testing_support::ReadProcStat(pid);
    // The result is 0 when the process's stat cannot be read.
    return stat ? static_cast<int>(stat->parent) : 0;
}

bool DisplayAnswers() {
    // Opening and then closing a connection shows that a server answers at $DISPLAY.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

std::optional<platform::ScreenRect> ShownWindow(int pid, const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    // A window may go while it is looked at; the default handler would end the test.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<platform::ScreenRect> shown;
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (const Window window = scopewell::testing_tool::WindowOf(display, title, pid);
        window != 0 && XGetWindowAttributes(display, window, &attributes) &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        shown = platform::ScreenRect{x, y, attributes.width, attributes.height};
    }
    // XSync makes errors caused by the queries above arrive while the silent handler is still
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return shown;
}

platform::ScreenRect ScreenArea() {
    Display* display = XOpenDisplay(nullptr);
    // Without a display, the result is a default-constructed rectangle.
    if (display == nullptr) return {};
    const platform::ScreenRect area{0, 0, DisplayWidth(display, DefaultScreen(display)),
                                    DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    return area;
}

std::optional<std::uint64_t> SimulationEpochOf(int pid) {
    platform::ProcProcessControl processes;
    const auto environment = processes.Environment(pid);
    if (!environment) return std::nullopt;
    const auto epoch = environment->find(KX_MT_Service::kSimulationEpochVariable);
    if (epoch == environment->end()) return std::nullopt;
    try {
        // stoull reads leading digits, so "1500x" gives 1500. A value that starts with no number
        // throws and gives nothing.
        return std::stoull(epoch->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool CanPressKeys() { return scopewell::testing_tool::CanPressKeys(); }

bool ShowsWindow(int pid, const std::string& title) { return ShownWindow(pid, title).has_value(); }

bool PressReturnIn(int pid, const std::string& title) {
    const char* display = std::getenv("DISPLAY");
    // Without DISPLAY set, nothing is typed and the result is false.
    return display != nullptr && scopewell::testing_tool::PressReturnIn(display, title, pid);
}

bool PressKeysIn(int pid, const std::string& title, const std::vector<KeyStroke>& keys) {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && scopewell::testing_tool::PressKeysIn(display, title, pid, keys);
}

}  // namespace korvex_system
