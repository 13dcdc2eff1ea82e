#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "diagtool/report/ReportLog.h"
#include "platform/files/ProgramFolder.h"
#include "testing/TempDir.h"

namespace scopewell::testing_tool {

// A test of the tool's layers: a temporary program folder, the work folder
// under a temporary TMPDIR, and the report log open on "Scopewell.log" there.
class ToolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
        ::setenv("TMPDIR", temp_.path().c_str(), 1);
        std::filesystem::create_directory(program_.path());
        platform::OverrideProgramFolder(program_.str());
        std::filesystem::create_directory(KX_MT_Service::SqmTraceFolder());
        std::filesystem::permissions(KX_MT_Service::SqmTraceFolder(), std::filesystem::perms::owner_all);
        logPath_ = KX_MT_Service::SqmTraceFolder() + "Scopewell.log";
        ASSERT_TRUE(GetReportLog().Open(logPath_));
    }
    void TearDown() override {
        DeleteReportLog();
        platform::OverrideProgramFolder("");
        if (savedTmp_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", savedTmp_.c_str(), 1);
        }
    }
    // The report log as written so far, after every queued line.
    std::string Log() {
        GetReportLog().Flush();
        std::ifstream in(logPath_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string WorkFolder() const { return KX_MT_Service::SqmTraceFolder(); }

    testing_support::TempDir temp_;
    testing_support::TempDir program_;
    std::string savedTmp_;
    std::string logPath_;
};

}  // namespace scopewell::testing_tool
