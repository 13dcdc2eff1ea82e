#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/Clock.h"

namespace scopewell {

inline constexpr const char* kToolLockName = "ScopewellMutex.lock";
inline constexpr const char* kToolRequestChannel = "Scopewell";

// The q switch: the first argument, at least two characters, "/" or "\"
// followed by "q" or "Q" ("/q", "\Q", "/quit"). Later arguments do not count.
bool IsQuitSwitch(const std::vector<std::string>& args);
// Whether "wb.txt" in the folder can be read: the report dialog then asks
// for the receiver instead of naming the maker's support.
bool WantsGenericReceiver(const std::string& programFolder);

// The tool's application: one instance per user. A later start asks the
// running one to come to the front, or with the q switch to close, and waits
// up to 15 s for it to end.
class CScopewellApp {
public:
    using RequestHandler = std::function<void(std::int32_t request)>;
    // Runs the main dialog until it ends; the process's exit code.
    using RunDialog = std::function<int(CScopewellApp& app, bool genericReceiver)>;

    explicit CScopewellApp(platform::Clock& clock = platform::SystemClock()) : clock_(clock) {}

    // The whole life of the tool; `args` are the arguments after the
    // program's name. The process's exit code.
    int InitInstance(const std::vector<std::string>& args, const RunDialog& runDialog);
    // Where requests of later starts go while the dialog runs (on the
    // request channel's thread); empty drops them.
    void SetRequestHandler(RequestHandler handler);

private:
    int PassRequest(bool quit);
    void OnRequest(std::int32_t request);

    platform::Clock& clock_;
    std::mutex lock_;
    RequestHandler handler_;
};

}  // namespace scopewell
