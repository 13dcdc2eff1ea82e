#pragma once

#include <gtest/gtest.h>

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

    // Moves the clock on in steps of `stepMs` until the sink holds `count`
    // records; the clock time when it did. The worker reaches a pause at a time
    // of its own, so a pause ends within one step of its length.
    std::uint64_t AdvanceUntilCount(std::size_t count, std::uint64_t stepMs = 5, std::uint64_t limitMs = 5000) {
        for (std::uint64_t moved = 0; moved <= limitMs; moved += stepMs) {
            if (sink.WaitForCount(count, 20)) {
                return clock.NowMs();
            }
            clock.AdvanceMs(stepMs);
        }
        ADD_FAILURE() << "the sink never held " << count << " records";
        return clock.NowMs();
    }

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
