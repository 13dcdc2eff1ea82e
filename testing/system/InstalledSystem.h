#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/digitizer/DigitizerReports.h"
#include "platform/display/DisplayInfo.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace korvex_system {

// A touch that stays where it is, in the 0..32768 touch space, from `startMs`
// of the run's timeline until `endMs`.
struct StillTouch {
    int x = 0;
    int y = 0;
    int endMs = 3600000;
    int startMs = 0;
};

// Frame models by firmware: a plain one, and a light model whose light levels
// leave over the bulk interface, as the diagnostic tool samples them.
inline constexpr std::uint16_t kPlainFrame = 0x0250;
inline constexpr std::uint16_t kLightModelFrame = 0x0410;

// The built programs installed by `cmake --install` into a temporary prefix,
// as a user installs them (the programs in <prefix>/lib/korvex, links to them
// in <prefix>/bin), with the run's own runtime folder, settings store, user's
// settings and state folders, scenario and digitizer log beside it. The
// programs run with no KORVEX_PROGRAM_DIR: they find their folder themselves.
// Whatever of the run is still alive when the object goes is killed.
class InstalledSystem {
public:
    // Whether the install strips the programs (`cmake --install --strip`).
    enum class Strip { No, Yes };

    // `moreTouches` are scenario lines played after the still touch.
    explicit InstalledSystem(StillTouch touch, std::uint16_t firmware = kPlainFrame, const std::string& moreTouches = "",
                             Strip strip = Strip::No);
    ~InstalledSystem();
    InstalledSystem(const InstalledSystem&) = delete;
    InstalledSystem& operator=(const InstalledSystem&) = delete;

    // Empty when the installation worked, else what it printed.
    const std::string& InstallError() const { return installError_; }

    std::string Prefix() const { return dir_.str() + "prefix/"; }
    std::string ProgramFolder() const { return Prefix() + "lib/korvex/"; }
    std::string Program(const std::string& name) const { return ProgramFolder() + name; }
    // The link on the PATH to the program folder's `name`, as a user starts
    // it: korvex- and the name in lower case.
    std::string OnPath(const std::string& name) const;
    // The user's settings: the copy of config.xml every save writes.
    std::string UserConfig() const { return dir_.str() + "config/korvex/config.xml"; }
    // The user's state folder, which holds the work folder.
    std::string StateFolder() const { return dir_.str() + "state/"; }
    // The service's log folder and the tool's report folder in it.
    std::string LogFolder() const { return StateFolder() + "korvex/log/"; }
    std::string ReportFolder() const { return StateFolder() + "korvex/Report/"; }
    std::string RuntimeDir() const { return dir_.str() + "run"; }
    std::string Folder() const { return dir_.str(); }
    std::string DigitizerLog() const { return dir_.str() + "digitizer.log"; }
    const StillTouch& Touch() const { return touch_; }
    // The serial number of the run's one simulated frame.
    static std::string Serial();

    // The variables every program of the run gets: the runtime folder, the
    // settings store, the user's settings and state folders, the scenario, the
    // digitizer log, and no program folder of the test's environment.
    std::map<std::string, std::string> Environment() const;
    // The options that start program `name` by its link on the PATH, as a
    // user starts it, with `args`, the run's variables and standard error
    // into `errors` in the folder.
    testing_support::ChildOptions OnPathOptions(const std::string& name, std::vector<std::string> args = {},
                                                const std::string& errors = "errors") const;
    // The options that run the main command's runner (scripts/run_programs.sh)
    // on `folder` (Prefix(), or the program folder) with the build's tools, as
    // a terminal starts it, in a process group of its own: the run's
    // variables, `display` as DISPLAY ("" for none), standard error into
    // `errors` in the folder.
    testing_support::ChildOptions RunnerOptions(const std::string& folder, const std::string& display,
                                                const std::string& errors = "run.err") const;
    // A second start of the panel with "/q", which ends the running one (one
    // that shows a box too); its exit status once it ended within `limit`.
    // Its standard error goes into "quit.err" in the folder.
    std::optional<int> QuitThePanel(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // Prepares a run by another local user whose home is `home`: the program
    // folder is opened to them, and a scenario whose one frame comes only
    // after an hour is written. The variables such a run gets: the user's own
    // default folders under the home (no session folder, no runtime, store or
    // settings variables), that scenario, OS touch into "<home>/digitizer.log",
    // no display, and the sanitized build's leak options with files they may read.
    std::map<std::string, std::string> PrepareOtherUsersRun(const std::string& home) const;

    // The live processes whose environment names this run's runtime folder:
    // everything the run started, however it was started.
    std::vector<int> ProcessesOfTheRun() const;
    // The live processes of the run that execute `program` of the folder.
    std::vector<int> Running(const std::string& program) const;
    // The entries of the runtime folder that are sockets.
    std::vector<std::string> SocketsLeft() const;
    // Whether some process holds the lock file `name` of the runtime folder.
    bool LockHeld(const std::string& name) const;

    // Whether a contact report in the digitizer log has a touching contact
    // within `tolerance` digitizer units of the touch.
    bool TouchReachedTheDigitizer(int tolerance) const;
    // The touching contacts of the digitizer log, in the order reported.
    std::vector<platform::ReportedContact> TouchingContacts() const;
    // Whether the digitizer log names contacts and the last report of each
    // lifts it: nothing is left pressed.
    bool EveryContactLifted() const;

private:
    // This process's LSAN_OPTIONS, its suppressions file copied where another user may read it.
    std::string LeakOptionsForOtherUser() const;

    // Other users reach it in the runs prepared for them.
    testing_support::TempDir dir_{testing_support::TempDir::Place::OthersMayPass};
    StillTouch touch_;
    std::string installError_;
};

// Whether the runner's printed touches ("id <n> down x <x> y <y>", a line
// each) hold a touching contact within `tolerance` of x, y.
bool PrintedNear(const std::string& output, int x, int y, int tolerance);

// The parent of process `pid`, 0 when it cannot be read.
int ParentOf(int pid);

// Whether an X display answers at $DISPLAY.
bool DisplayAnswers();
// Where process `pid` shows a top-level window titled `title` on the display
// at $DISPLAY; nothing when it shows none. Other programs on the display (the
// tests beside this one) may show windows of the same title.
std::optional<platform::ScreenRect> ShownWindow(int pid, const std::string& title);
// The size of the display's default screen.
platform::ScreenRect ScreenArea();
// Whether the display's test extension is there to type with.
bool CanPressKeys();
// Whether process `pid` shows a top-level window titled `title` on the display.
bool ShowsWindow(int pid, const std::string& title);
// Types Return into that window, as a user at the keyboard would; false when
// there is no such window.
bool PressReturnIn(int pid, const std::string& title);
// One key (an X keysym), pressed while `held` (a modifier's keysym, 0 for none) is down.
struct KeyStroke {
    unsigned long key = 0;
    unsigned long held = 0;
};
// Types `keys` into that window as PressReturnIn types Return.
bool PressKeysIn(int pid, const std::string& title, const std::vector<KeyStroke>& keys);

// Where process `pid` starts the simulated frames' timeline, in milliseconds
// of the steady clock; nothing when its environment does not say.
std::optional<std::uint64_t> SimulationEpochOf(int pid);

}  // namespace korvex_system
