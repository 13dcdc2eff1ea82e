/*
 * Checks that a handle from CreateServiceInputExecutor reads and writes the process executor's
 * enable flag. After DestroySendInputExecutor, the handle reaches a newly created executor that
 * starts enabled.
 */
#include "service/input/executor/SystemInputExecutor.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(SystemInputExecutorTest, ServiceHandleSwitchesTheProcessExecutor) {
    const std::unique_ptr<ISendInputExecutor> handle = CreateServiceInputExecutor();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->IsEnabled());
    handle->SetEnabled(false);
    EXPECT_FALSE(ServiceInputExecutor().IsEnabled());
    handle->SetEnabled(true);
    EXPECT_TRUE(ServiceInputExecutor().IsEnabled());
    DestroySendInputExecutor();
    EXPECT_TRUE(handle->IsEnabled()) << "a new executor starts enabled";
    DestroySendInputExecutor();
}

}  // namespace
}  // namespace KX_MT_Service
