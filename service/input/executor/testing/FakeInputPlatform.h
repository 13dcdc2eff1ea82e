#pragma once

#include "platform/clock/FakeClock.h"
#include "platform/input/FakeChildProcessControl.h"
#include "platform/input/FakeCursorControl.h"
#include "platform/input/FakePointerSettings.h"
#include "platform/input/FakeWindowControl.h"
#include "platform/input/RecordingInputSink.h"
#include "platform/window/FakeWindowSystem.h"
#include "service/input/executor/SendInputExecutor.h"

namespace KX_MT_Service {

// Every outside piece of the executor as a fake, on a fake clock.
struct FakeInputPlatform {
    platform::FakeClock clock;
    platform::RecordingInputSink sink{clock};
    platform::FakeWindowSystem windows;
    platform::FakeWindowControl windowControl;
    platform::FakeCursorControl cursor;
    platform::FakePointerSettings pointer;
    platform::FakeChildProcessControl processes;

    InputExecutorLinks Links() {
        InputExecutorLinks links;
        links.sink = &sink;
        links.clock = &clock;
        links.windows = &windows;
        links.windowControl = &windowControl;
        links.cursor = &cursor;
        links.pointer = &pointer;
        links.processes = &processes;
        links.touchKeyboardPath = "/opt/korvex/TabTip";
        return links;
    }
};

}  // namespace KX_MT_Service
