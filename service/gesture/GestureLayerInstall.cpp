/*
 * Connects the touch manager's functions to the gesture layer bindings. Point feeding, creation,
 * enabling and physical-size selection are assigned directly, while touch output goes through an
 * adapting lambda.
 */
#include "service/gesture/GestureLayerInstall.h"

#include <utility>

#include "service/gesture/config/GestureToleranceReader.h"
#include "service/gesture/manager/TouchManagerInstance.h"

namespace KX_MT_Service {

void AddTouchManagerBindings(GestureLayerBindings& bindings) {
    bindings.touchEntry = FeedTouchManager;
    bindings.createTouchManager = CreateTouchManager;
    bindings.setTouchOutput = [](TouchPointFunction output) {
        // An empty output clears the hook instead of wrapping an empty function. A non-empty one
        // is moved into a lambda that forwards all six values and returns the output's answer.
        if (!output) {
            return SetTouchManagerHook({});
        }
        return SetTouchManagerHook([output = std::move(output)](std::int16_t id, int kind, std::int32_t x,
                                                                 std::int32_t y, std::int32_t w, std::int32_t h) {
            return output(id, kind, x, y, w, h);
        });
    };
    bindings.enableTouchManager = EnableTouchManager;
    bindings.selectPhysicalSize = SelectGesturePhysicalSize;
}

}  // namespace KX_MT_Service
