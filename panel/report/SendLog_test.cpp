#include "panel/report/SendLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/log/LogTestSupport.h"
#include "platform/files/ConfinedFolder.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using test_support::Date;

const std::vector<std::string> kRecent = {"2026_12_14_09_00_00.log", "2026_12_14_09_00_00.data.gz",
                                          "2026_12_10_08_00_00.exc.gz", "2026_12_14_09_00_00.kxg"};

// A "log" folder with the recent files of every kind, an old log that is
// never collected, and a file of the user's elsewhere.
class ReportFolder {
public:
    ReportFolder() {
        std::filesystem::create_directory(dir_.path() / "log");
        for (const std::string& name : kRecent) dir_.WriteFile("log/" + name, "x");
        dir_.WriteFile("log/2026_12_01_00_00_00.log", "x");
        dir_.WriteFile("notes.txt", "mine");
    }

    std::string Log(const std::string& name) const { return dir_.str() + "log/" + name; }
    std::string UserFile() const { return dir_.str() + "notes.txt"; }

    // Runs Send Log with a dialog that answers `sent`; the steps in order.
    std::vector<std::string> Run(const std::vector<std::string>& sent) {
        std::vector<std::string> steps;
        platform::ConfinedFolder::Failure failure;
        const std::optional<platform::ConfinedFolder> folder =
            platform::ConfinedFolder::Open(dir_.str() + "log", "", platform::ConfinedFolder::Make::No, failure);
        EXPECT_TRUE(folder) << failure.path;
        RunSendLog({folder ? &*folder : nullptr, [] { return Date(2026, 12, 14, 12, 0, 0); },
                    [&](const std::vector<std::string>& attachments) {
                        offered = attachments;
                        steps.push_back("dialog");
                        return sent;
                    },
                    [&] { steps.push_back("log again"); },
                    [&](const std::string& line) { steps.push_back("error " + line); }});
        return steps;
    }

    std::vector<std::string> offered;

private:
    testing_support::TempDir dir_;
};

TEST(SendLogTest, OffersTheRecentFilesOfEachKindInOrder) {
    ReportFolder folder;
    EXPECT_EQ(folder.Run({}), (std::vector<std::string>{"dialog", "log again"}));
    std::vector<std::string> expected;
    for (const std::string& name : kRecent) expected.push_back(folder.Log(name));
    EXPECT_EQ(folder.offered, expected);
}

TEST(SendLogTest, DeletesOnlyCollectedFilesThatWentOut) {
    const struct {
        const char* what;
        std::vector<std::string> sent;  // names in the log folder; "user" the user's file
        std::vector<std::string> deleted;
    } cases[] = {
        {"a refused mail", {}, {}},
        // The .data.gz file was removed from the attachments and the .kxg one
        // could not be read: both stay, and so does the user's own file.
        {"part of it went out",
         {"2026_12_14_09_00_00.log", "2026_12_10_08_00_00.exc.gz", "user"},
         {"2026_12_14_09_00_00.log", "2026_12_10_08_00_00.exc.gz"}},
        {"all of it went out", kRecent, kRecent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportFolder folder;
        std::vector<std::string> sent;
        for (const std::string& name : c.sent) sent.push_back(name == "user" ? folder.UserFile() : folder.Log(name));
        EXPECT_EQ(folder.Run(sent), (std::vector<std::string>{"dialog", "log again"}));
        for (const std::string& name : kRecent) {
            const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
            EXPECT_NE(std::filesystem::exists(folder.Log(name)), deleted) << name;
        }
        EXPECT_TRUE(std::filesystem::exists(folder.Log("2026_12_01_00_00_00.log"))) << "never collected";
        EXPECT_TRUE(std::filesystem::exists(folder.UserFile()));
    }
}

}  // namespace
}  // namespace KX_MT_Service
