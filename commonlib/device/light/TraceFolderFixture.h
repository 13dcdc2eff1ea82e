#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::testing_light {

// Points the device traces at a fresh temporary folder for one test.
class TraceFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
        std::filesystem::create_directory(SqmTraceFolder());
        std::filesystem::permissions(SqmTraceFolder(), std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (saved_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", saved_.c_str(), 1);
        }
    }
    std::string Trace(const std::string& name) const {
        std::ifstream in(SqmTraceFolder() + name + ".sqm");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing_support::TempDir dir_;

private:
    std::string saved_;
};

}  // namespace KX_MT_Service::testing_light
