/*
 * Each test calls StartContext before Run. It points the runtime dir into the temporary folder,
 * writes the config, replaces any earlier gesture server host with one on the fake layer and loads
 * the config into it, then scopes a system environment whose display is the fake one before the
 * context starts its servers. TearDown undoes this in reverse: context, environment scope, host,
 * then layer. Run clears the fake layer's record of client messages, plays the command and hands
 * back its single reply.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "commonlib/system/SystemEnvironment.h"
#include "platform/display/FakeDisplayInfo.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/ServiceContext.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::core_testing {

// A started service context with the fake gesture layer, one 1920x1080
// display, and "config.xml" in a temporary folder; Run plays one SDK client's
// "ui_command".
class UiCommandFixture : public ::testing::Test {
protected:
    // Every Run sends as this client, and its reply must be addressed to it.
    static constexpr ClientSocket kClient = 17;

    void StartContext(const std::string& configText) {
        setenv("KORVEX_RUNTIME_DIR", (dir_.str() + "run").c_str(), 1);
        dir_.WriteFile("config.xml", configText);
        DestroyGestureServerHost();
        InstallGestureLayer(facade_testing::MakeFakeLayer(state_));
        // A failed ASSERT here only returns from StartContext; the calling test goes on unless it
        // checks for a fatal failure.
        ASSERT_TRUE(GetGestureServerHost().Config().Load(configPath()));
        GetSendInputExecutor()->SetEnabled(true);
        environment_ = CurrentSystemEnvironment();
        environment_.display = &display_;
        display_.SetSingle(1920, 1080, 0);
        // Kept until TearDown, which drops it only after the context is gone.
        scoped_ = std::make_unique<ScopedSystemEnvironment>(environment_);
        context_ = std::make_unique<ServiceContext>();
        ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    }

    void TearDown() override {
        context_.reset();
        scoped_.reset();
        DestroyGestureServerHost();
        // An empty layer, so a later test does not start on this fake.
        InstallGestureLayer({});
    }

    std::string configPath() const { return dir_.str() + "config.xml"; }

    // Runs one command; the one reply it sent, or "" when none.
    std::string Run(std::int32_t command, const UiArguments& arguments) {
        // Cleared first so only this command's replies are counted.
        state_->clientMessages.clear();
        context_->OnUiCommand(kClient, command, arguments);
        if (state_->clientMessages.empty()) return {};
        // More than one reply fails the test, but the first is still returned.
        EXPECT_EQ(state_->clientMessages.size(), 1u);
        EXPECT_EQ(state_->clientMessages[0].first, kClient);
        return state_->clientMessages[0].second;
    }

    testing_support::TempDir dir_;
    std::shared_ptr<facade_testing::FakeLayerState> state_ = std::make_shared<facade_testing::FakeLayerState>();
    platform::FakeDisplayInfo display_;
    SystemEnvironment environment_;
    std::unique_ptr<ScopedSystemEnvironment> scoped_;
    std::unique_ptr<ServiceContext> context_;
};

}  // namespace KX_MT_Service::core_testing
