/*
 * Checks that the bindings from MakeServiceGestureLayer reach the process's shared objects.
 * Toggling an executor made through the binding shows on ServiceInputExecutor, and touch entries
 * go through the touch manager to the output the test installs, whose answer decides what
 * touchEntry returns.
 */
#include "service/wiring/ServiceGestureLayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/input/executor/SystemInputExecutor.h"
#include "service/gesture/manager/TouchManagerInstance.h"

namespace KX_MT_Service {
namespace {

TEST(ServiceGestureLayerTest, ExecutorHandleDrivesTheServiceExecutor) {
    const GestureLayerBindings layer = MakeServiceGestureLayer();
    ASSERT_TRUE(layer.createServer);
    ASSERT_TRUE(layer.createInputExecutor);
    const auto executor = layer.createInputExecutor();
    ASSERT_NE(executor, nullptr);
    // The handle and ServiceInputExecutor() share one enabled state, so a change made through the
    // handle is seen on the service executor.
    executor->SetEnabled(false);
    EXPECT_FALSE(ServiceInputExecutor().IsEnabled());
    executor->SetEnabled(true);
    EXPECT_TRUE(ServiceInputExecutor().IsEnabled());
    // Ends the shared executor that the test drove, so it does not carry over to later tests.
    DestroySendInputExecutor();
}

TEST(ServiceGestureLayerTest, TouchEntryFeedsTheMachineWhoseOutputDecides) {
    const GestureLayerBindings layer = MakeServiceGestureLayer();
    ASSERT_TRUE(layer.touchEntry && layer.createTouchManager && layer.setTouchOutput && layer.enableTouchManager);
    ASSERT_TRUE(layer.createTouchManager());
    std::vector<std::vector<int>> outputs;
    ASSERT_TRUE(layer.setTouchOutput([&outputs](int id, int kind, int x, int y, int w, int h) {
        outputs.push_back({id, kind, x, y, w, h});
        // The output refuses id 2, so touchEntry is expected to answer true for id 1 and false for
        // id 2.
        return id != 2;
    }));
    ASSERT_TRUE(layer.enableTouchManager());

    EXPECT_TRUE(layer.touchEntry(1, 0, 1000, 2000, 30, 40));
    EXPECT_FALSE(layer.touchEntry(2, 0, 3000, 4000, 30, 40));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0], (std::vector<int>{1, 0, 1000, 2000, 30, 40}));

    // A closed device leaves no finger down in the machine.
    outputs.clear();
    // Both fingers are still down, so the reset must lift each of them, and the output sees
    // exactly two ups (kind 2).
    ResetTouchManager();
    int ups = 0;
    for (const auto& output : outputs) ups += output[1] == 2 ? 1 : 0;
    EXPECT_EQ(ups, 2);

    DestroyTouchManager();
    // Once the manager is destroyed, installing an output fails.
    EXPECT_FALSE(layer.setTouchOutput({}));
}

}  // namespace
}  // namespace KX_MT_Service
