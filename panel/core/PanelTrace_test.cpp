#include "panel/core/PanelTrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "commonlib/device/SqmTrace.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

class PanelTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", temp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
        else unsetenv("TMPDIR");
    }
    std::string TraceText() const {
        std::ifstream in(SqmTraceFolder() + "common.sqm");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testing_support::TempDir temp_;
    std::optional<std::string> saved_;
};

TEST_F(PanelTraceTest, LinesCarryATimeStampAndTheFolderIsPrivate) {
    WritePanelTrace("-------- Platform run\n");
    WritePanelTrace("Platform ready quit.\n");
    const std::string text = TraceText();
    EXPECT_TRUE(std::regex_match(text, std::regex("[^\n]+: -------- Platform run\n[^\n]+: Platform ready quit.\n")))
        << text;
    struct stat status {};
    ASSERT_EQ(stat(SqmTraceFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(PanelTraceTest, AFullTraceTakesNothingMore) {
    WritePanelTrace("first\n");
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
            in.seekg(static_cast<std::streamoff>(c.size));
            std::string line;
            std::getline(in, line);
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9_]+: after"))) << line;
        } else {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST_F(PanelTraceTest, AFolderOthersMayWriteIsNotUsed) {
    std::filesystem::create_directories(SqmTraceFolder());
    chmod(SqmTraceFolder().c_str(), 0777);
    WritePanelTrace("line\n");
    EXPECT_FALSE(std::filesystem::exists(SqmTraceFolder() + "common.sqm"));
}

}  // namespace
}  // namespace KX_MT_Service
