#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "commonlib/device/light/TraceFolderFixture.h"
#include "commonlib/log/StateFolder.h"
#include "diagtool/report/ReportLog.h"
#include "diagtool/testing/ToolSession.h"
#include "platform/files/ProgramFolder.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariables.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"

namespace scopewell::testing_tool {

// A test of the tool's layers: a temporary program folder, the work folder in
// a temporary state folder, and the report log open on "Scopewell.log" there.
class ToolFixture : public KX_MT_Service::testing_light::TraceFolderFixture {
protected:
    void SetUp() override {
        TraceFolderFixture::SetUp();
        session_.emplace(program_.str());
        logPath_ = session_->LogPath();
        ASSERT_TRUE(session_->Opened());
    }
    void TearDown() override {
        session_.reset();
        TraceFolderFixture::TearDown();
    }
    // The report log as written so far, after every queued line.
    std::string Log() {
        GetReportLog().Flush();
        std::ifstream in(logPath_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string WorkFolder() const { return KX_MT_Service::SqmTraceFolder(); }
    // The user's "Report" folder, with a trailing '/'.
    static std::string ReportFolder() { return KX_MT_Service::StateFolderPath(KX_MT_Service::kReportFolder) + "/"; }
    // A full disk under the Report folder that holds "<serial>.vsr" of an
    // earlier inspection (kOlderArchive), for as long as the result lives; not
    // mounted where no disk can be, for the test to skip.
    static std::unique_ptr<testing_support::SmallDisk> FullReportFolderWithAnOlderArchive(const std::string& serial) {
        const std::string folder = KX_MT_Service::StateFolderPath(KX_MT_Service::kReportFolder);
        auto disk = std::make_unique<testing_support::SmallDisk>(folder);
        if (!disk->Mounted()) return disk;
        testing_support::WriteBytes(folder + "/" + serial + ".vsr", kOlderArchive);
        EXPECT_TRUE(disk->Fill());
        return disk;
    }
    static constexpr const char* kOlderArchive = "the archive of an earlier inspection";

    // Points the runtime folder at `runtime_` until the test ends.
    void UseOwnRuntimeDir() { variables_.Set("KORVEX_RUNTIME_DIR", runtime_.path().string()); }

    testing_support::TempDir program_;
    testing_support::TempDir runtime_;
    testing_support::ScopedVariables variables_;
    std::string logPath_;

private:
    std::optional<ToolSession> session_;
};

}  // namespace scopewell::testing_tool
