#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::testing_light {

// Points the device traces at a fresh temporary folder for one test: the
// user's state folder is a temporary one, its work folder made private.
class TraceFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        state_.emplace("XDG_STATE_HOME", dir_.path().string());
        std::filesystem::create_directories(SqmTraceFolder());
        std::filesystem::permissions(SqmTraceFolder(), std::filesystem::perms::owner_all);
    }
    void TearDown() override { state_.reset(); }
    std::string Trace(const std::string& name) const {
        std::ifstream in(SqmTraceFolder() + name + ".sqm");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing_support::TempDir dir_;

private:
    std::optional<testing_support::ScopedVariable> state_;
};

}  // namespace KX_MT_Service::testing_light
