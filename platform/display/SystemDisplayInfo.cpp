/*
 * Gives the process one DisplayInfo that asks XRandR on each call while $DISPLAY is set and falls
 * back to the $KORVEX_DISPLAYS list whenever that read fails. An unreachable X display is reported
 * once per process. TakeProblems puts that report ahead of the fallback's parse problem.
 */
#include <cstdlib>
#include <mutex>

#include "platform/display/DisplayInfo.h"
#include "platform/display/DisplayList.h"
#include "platform/display/XRandRDisplayInfo.h"

namespace platform {
namespace {

// XRandR while DISPLAY answers; the configured displays otherwise. Asked anew
// on every call so that display changes are seen.
class SystemDisplays final : public DisplayInfo {
public:
    // Both variables are read once at construction; an empty DISPLAY counts as unset.
    SystemDisplays() : fallback_(std::getenv("KORVEX_DISPLAYS")) {
        if (const char* name = std::getenv("DISPLAY"); name != nullptr && *name != '\0') {
            displayName_ = name;
        }
    }

    std::vector<MonitorInfo> Monitors() override {
        if (!displayName_.empty()) {
            // An empty optional means the server could not be read; the fallback answers for this
            // call only.
            if (auto monitors = ReadXRandRMonitors(displayName_)) {
                return *monitors;
            }
            std::lock_guard<std::mutex> guard(lock_);
            // The flag is never cleared, so the problem is reported once even if the server comes
            // and goes repeatedly.
            if (!unreachableReported_) {
                unreachableReported_ = true;
                problems_.push_back("X display \"" + displayName_ + "\" cannot be opened; using KORVEX_DISPLAYS");
            }
        }
        return fallback_.Monitors();
    }

    std::vector<std::string> TakeProblems() override {
        // The fallback's problems are taken first, but this object's own problems are inserted in
        // front of them.
        std::vector<std::string> problems = fallback_.TakeProblems();
        std::lock_guard<std::mutex> guard(lock_);
        problems.insert(problems.begin(), problems_.begin(), problems_.end());
        problems_.clear();
        return problems;
    }

private:
    std::string displayName_;
    EnvDisplayInfo fallback_;
    std::mutex lock_;
    bool unreachableReported_ = false;
    std::vector<std::string> problems_;
};

}  // namespace

DisplayInfo& SystemDisplayInfo() {
    // Built on first use; C++ makes this initialization thread-safe.
    static SystemDisplays displays;
    return displays;
}

}  // namespace platform
