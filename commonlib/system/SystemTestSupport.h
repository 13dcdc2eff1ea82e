#pragma once

// Fixtures for tests of the system helpers and of code built on them.

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/clock/FakeClock.h"
#include "platform/display/FakeDisplayInfo.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/window/FakeWindowSystem.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::test_support {

// Records key strokes.
class RecordingKeySink final : public KeyEventSink {
public:
    std::vector<std::pair<int, bool>> events;
    void KeyEvent(std::uint8_t virtualKey, bool down) override { events.emplace_back(virtualKey, down); }
};

using LogCapture = testing_support::LogCapture;

// True when `log` holds `message` as an error entry: "[ERROR]:[n]:" and the message.
inline bool HasErrorEntry(const std::string& log, const std::string& message) {
    const std::string marker = "[ERROR]:[";
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        std::size_t p = at + marker.size();
        while (p < log.size() && std::isdigit(static_cast<unsigned char>(log[p]))) {
            ++p;
        }
        if (p > at + marker.size() && log.compare(p, 2, "]:") == 0 && log.compare(p + 2, message.size(), message) == 0) {
            return true;
        }
    }
    return false;
}

// A fake desktop in place of the system's while it lives: one 1920x1080
// primary display, no windows, a fake clock, a recording key sink, a 700 x 394 mm
// frame, the primary screen as output area, no rotation.
class FakeSystem {
public:
    FakeSystem() : scope_(MakeEnvironment()) {
        display.SetSingle(1920, 1080);
        SetPhysicalSizeMm(700, 394);
        SetOutputAreaMode(1);
        UpdateOrientationTransform(false);
    }
    ~FakeSystem() {
        display.SetSingle(1920, 1080);
        SetPhysicalSizeMm(700, 394);
        SetOutputAreaMode(1);
        UpdateOrientationTransform(false);
    }

    platform::FakeDisplayInfo display;
    platform::FakeWindowSystem windows;
    platform::FakeProcessControl processes;
    platform::FakeClock clock;
    RecordingKeySink keys;

private:
    SystemEnvironment MakeEnvironment() {
        SystemEnvironment env;
        env.display = &display;
        env.windows = &windows;
        env.processes = &processes;
        env.clock = &clock;
        env.keys = &keys;
        return env;
    }

    ScopedSystemEnvironment scope_;
};

}  // namespace KX_MT_Service::test_support
