/*
 * Checks the trace writer against a temporary state folder: the line format, the private modes of
 * the folders and the file, the size at which a full trace takes no more, and the refusal of a
 * work folder that other users may write or own, which is reported once on standard error.
 */
#include "panel/core/PanelTrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "commonlib/device/SqmTrace.h"
#include "platform/files/ProgramFolder.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

class PanelTraceTest : public ::testing::Test {
protected:
    // Reads the whole trace file back as one string.
    std::string TraceText() const {
        std::ifstream in(SqmTraceFolder() + "common.sqm");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testing_support::TempDir temp_;
    // The user's state folder, not made yet.
    testing_support::ScopedVariable state_{"XDG_STATE_HOME", (temp_.path() / "home" / "state").string()};
};

TEST_F(PanelTraceTest, LinesCarryATimeStampAndTheFoldersArePrivate) {
    // The work folder follows XDG_STATE_HOME, which state_ points into the temporary folder.
    EXPECT_EQ(SqmTraceFolder(), temp_.str() + "home/state/korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/");
    WritePanelTrace("-------- Platform run\n");
    WritePanelTrace("Platform ready quit.\n");
    const std::string text = TraceText();
    EXPECT_TRUE(std::regex_match(text, std::regex("[^\n]+: -------- Platform run\n[^\n]+: Platform ready quit.\n")))
        << text;
    // The work folder and the state folders made above it.
    for (const std::string& folder : {SqmTraceFolder(), temp_.str() + "home/state/korvex", temp_.str() + "home"}) {
        struct stat status {};
        ASSERT_EQ(stat(folder.c_str(), &status), 0) << folder;
        // Only the permission bits are compared; each folder made on the way, up to home, must be
        // 0700.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(SqmTraceFolder() + "common.sqm"), 0600u);
}

TEST_F(PanelTraceTest, AFullTraceTakesNothingMore) {
    WritePanelTrace("first\n");
    // 12582912 bytes is exactly 12 MiB; resizing makes a sparse file at the limit.
    std::filesystem::resize_file(SqmTraceFolder() + "common.sqm", 12582912);
    WritePanelTrace("second\n");
    EXPECT_EQ(std::filesystem::file_size(SqmTraceFolder() + "common.sqm"), 12582912u);
}

// Sparse traces: the size is set, no 12 MiB are written.
TEST_F(PanelTraceTest, TheLimitIsTwelveMebibytesAndAFullTraceIsNeverCut) {
    const struct {
        std::uintmax_t size;
        bool written;
    } cases[] = {{12582911, true}, {12582912, false}, {20000000, false}};
    const std::string path = SqmTraceFolder() + "common.sqm";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        WritePanelTrace("start\n");
        std::filesystem::resize_file(path, c.size);
        WritePanelTrace("after\n");
        const std::uintmax_t size = std::filesystem::file_size(path);
        if (c.written) {
            EXPECT_GT(size, c.size);
            std::ifstream in(path);
            // The new line must start exactly at the old size, so nothing before it was cut or
            // padded.
            in.seekg(static_cast<std::streamoff>(c.size));
            std::string line;
            std::getline(in, line);
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9_]+: after"))) << line;
        } else {
            EXPECT_EQ(size, c.size);
        }
    }
}

// A work folder that is not the user's own takes no line, and why is said
// once on standard error however often the panel traces.
TEST_F(PanelTraceTest, AFolderNotTheUsersOwnIsNotUsedAndSaidOnce) {
    // The work folder without its trailing slash, as the message names it.
    const std::string folder = SqmTraceFolder().substr(0, SqmTraceFolder().size() - 1);
    const struct {
        const char* what;
        mode_t mode;
        bool otherOwner;
        std::string reason;
    } cases[] = {
        {"others may write", 0777, false, "may be written by other users"},
        {"another user's", 0700, true, "belongs to uid " + std::to_string(testing_support::OtherUser())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The other-owner case needs the right to change ownership, so it is skipped without it.
        if (c.otherOwner && !testing_support::CanActAsOtherUser()) continue;
        std::filesystem::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(folder.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
        }
        ::testing::internal::CaptureStderr();
        WritePanelTrace("line\n");
        // Two writes but one message: the reason is said only once.
        WritePanelTrace("line\n");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::exists(folder + "/common.sqm"));
        EXPECT_EQ(said, platform::ProgramName() + ": the work folder " + folder + " " + c.reason +
                            ": nothing is written there\n");
        // Removed so the next case makes the folder afresh.
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace KX_MT_Service
