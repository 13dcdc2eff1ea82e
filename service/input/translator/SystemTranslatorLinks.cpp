/*
 * Builds the TranslatorLinks the running service uses, taking its executor, held-input table,
 * clock, thresholds and engine table from their process-wide accessors and the window links from
 * the system executor's links.
 */
#include "commonlib/system/ScreenGeometry.h"
#include "platform/clock/Clock.h"
#include "service/config/ServerOptions.h"
#include "service/inputhook/InputHookPipeWriter.h"
#include "service/input/executor/SystemInputExecutor.h"
#include "service/input/translator/HeldInputs.h"
#include "service/input/translator/SysGestureTranslator.h"

namespace KX_MT_Service {

TranslatorLinks SystemTranslatorLinks() {
    const InputExecutorLinks executorLinks = SystemInputExecutorLinks();
    TranslatorLinks links;
    links.executor = &ServiceInputExecutor();
    links.held = &GetHeldInputs();
    // Only the record's mouse fields are copied into HookMouseInput, so a key record would reach
    // the hook as a mouse input.
    links.postHookInput = [](const InputRecord& record) {
        HookMouseInput input;
        input.dx = record.mi.dx;
        input.dy = record.mi.dy;
        input.mouseData = record.mi.mouseData;
        input.flags = record.mi.dwFlags;
        input.time = record.mi.time;
        input.extraInfo = record.mi.dwExtraInfo;
        PostHookInput(input);
    };
    links.windows = executorLinks.windows;
    links.windowControl = executorLinks.windowControl;
    links.clock = &platform::SystemClock();
    links.thresholds = &GetGestureThresholds();
    links.engines = &GetMousePosEngineTable();
    links.defaultEngine = &GetDefaultMousePosEngine();
    // The atomic is read on every call, so a later change to the default position takes effect
    // without rebuilding the links.
    links.defaultMousePosition = [] { return static_cast<int>(defaultMousePosition.load()); };
    // The point is transformed for input before it is mapped to screen pixels.
    links.absoluteToPixels = [](std::int32_t& x, std::int32_t& y) {
        TransformPointForInput(x, y);
        MapToScreenPixels(x, y);
    };
    return links;
}

}  // namespace KX_MT_Service
