/*
 * Checks that the binding fills only the server entry, that a new server does not listen and that
 * Stop still works on it. Also checks that the system links carry a non-null executor, process
 * control and a build stamp in the compiler's date and time format.
 */
#include "service/gesture/server/GestureServerFactory.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(GestureServerFactoryTest, BindingCreatesAServerThatDoesNotListenYet) {
    GestureLayerBindings bindings;
    AddGestureServerBinding(bindings);
    ASSERT_TRUE(bindings.createServer);
    EXPECT_FALSE(bindings.createInputExecutor);
    const std::unique_ptr<IGestureWindowServer> server = bindings.createServer();
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->IsListening());
    // Stop is called on a server that never started listening.
    server->Stop();
}

TEST(GestureServerFactoryTest, SystemLinksCarryTheBuildStamp) {
    const GestureServerLinks links = SystemGestureServerLinks();
    // "Mmm dd yyyy hh:mm:ss", the day padded with a space.
    ASSERT_EQ(links.buildStamp.size(), 20u);
    EXPECT_EQ(links.buildStamp[3], ' ');
    EXPECT_EQ(links.buildStamp[11], ' ');
    EXPECT_EQ(links.buildStamp[14], ':');
    EXPECT_NE(links.processes, nullptr);
    EXPECT_NE(links.translators.executor, nullptr);
}

}  // namespace
}  // namespace KX_MT_Service
