/*
 * Checks how OpenControlPipes handles a panel channel it cannot use. It covers a runtime folder
 * that other users may enter, channels served by another user, and absent channels. In each case
 * the link falls back to the descriptors of crossed pipes and still returns true, and the test
 * looks at what is logged or written to standard error. KORVEX_RUNTIME_DIR is pointed at a
 * temporary folder for the length of each test.
 */
#include "service/core/ControlLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "commonlib/log/ErrorLog.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/UniqueFd.h"
#include "service/core/testing/CrossedPipes.h"
#include "testing/LogCapture.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

// A channel served by another user.
platform::UniqueFd ServeAsOtherUser(const std::string& path) {
    // The returned descriptor keeps the channel served until it is destroyed.
    return testing_support::ServeAsUser(path, testing_support::OtherUser());
}

class ControlLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pipes' service ends are the fallback descriptors, so every OpenControlPipes here is
        // expected to return true.
        ASSERT_TRUE(pipes_.Open());
    }

    testing_support::TempDir dir_;
    core_testing::CrossedPipes pipes_;
};

TEST_F(ControlLinkTest, ARuntimeDirOthersMayEnterIsRefusedAndSaidSo) {
    const std::string runtime = dir_.str() + "rt";
    // Mode 0755 lets other users enter the folder, which is enough for a refusal before any
    // channel is tried.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    const testing_support::ScopedVariable scoped("KORVEX_RUNTIME_DIR", runtime);
    testing_support::LogCapture log;
    {
        ControlLink link;
        ASSERT_TRUE(link.OpenControlPipes(pipes_.serviceIn.Get(), pipes_.serviceOut.Get()));
        EXPECT_FALSE(link.PipesConnected());
    }
    const std::string text = log.Text();
    EXPECT_TRUE(log.HasError(text, " control channel refused: " + runtime + " may be entered by other users")) << text;
}

TEST_F(ControlLinkTest, ChannelsServedByAnotherUserAreRefusedAndSaidSo) {
    // Serving a channel as another user needs root, so without it the test is skipped rather than
    // failed.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "serving a channel as another user needs root";
    const std::string runtime = dir_.str() + "rt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const testing_support::ScopedVariable scoped("KORVEX_RUNTIME_DIR", runtime);
    const platform::UniqueFd read = ServeAsOtherUser(runtime + "/" + kControlReadChannel);
    const platform::UniqueFd write = ServeAsOtherUser(runtime + "/" + kControlWriteChannel);
    ASSERT_TRUE(read.Valid() && write.Valid());
    testing_support::LogCapture log;
    {
        ControlLink link;
        ASSERT_TRUE(link.OpenControlPipes(pipes_.serviceIn.Get(), pipes_.serviceOut.Get()));
        EXPECT_FALSE(link.PipesConnected());
    }
    const std::string text = log.Text();
    // Both channels are refused, so the other user's uid appears exactly twice, once per channel.
    EXPECT_EQ(log.Count(text, "runs as another user (uid " + std::to_string(testing_support::OtherUser()) + ")"), 2)
        << text;
    EXPECT_TRUE(log.HasError(text, " control channel refused: refused " + runtime + "/" + kControlReadChannel)) << text;
}

// With logging off (as shipped) each refusal still reaches standard error, once
// per cause however often the channels are tried.
TEST_F(ControlLinkTest, RefusalsReachStandardErrorOnceWithLoggingOff) {
    const std::string open = dir_.str() + "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    const std::string served = dir_.str() + "served";
    ASSERT_EQ(::mkdir(served.c_str(), 0700), 0);
    platform::UniqueFd read;
    platform::UniqueFd write;
    // Without root the served folder stays empty, and its case below is skipped.
    if (testing_support::CanActAsOtherUser()) {
        read = ServeAsOtherUser(served + "/" + kControlReadChannel);
        write = ServeAsOtherUser(served + "/" + kControlWriteChannel);
        ASSERT_TRUE(read.Valid() && write.Valid());
    }
    const std::string name = platform::ProgramName();
    const std::string otherUser = "(uid " + std::to_string(testing_support::OtherUser()) + ")";
    const struct {
        const char* what;
        std::string runtime;
        std::string said;
    } cases[] = {
        {"runtime folder others may enter", open,
         name + ": control channel refused: " + open +
             " may be entered by other users (mode must be 0700, it is 0755)\n"},
        {"channels of another user", served,
         name + ": control channel refused: refused " + served + "/" + kControlReadChannel +
             ": the peer runs as another user " + otherUser + "\n" + name + ": control channel refused: refused " +
             served + "/" + kControlWriteChannel + ": the peer runs as another user " + otherUser + "\n"},
    };
    // The expected text assumes logging is off, so that standard error carries the only report.
    ASSERT_FALSE(GetErrorLog().IsOn());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An invalid read descriptor marks the run without root, where nobody serves the channels.
        if (c.runtime == served && !read.Valid()) continue;
        const testing_support::ScopedVariable scoped("KORVEX_RUNTIME_DIR", c.runtime);
        ::testing::internal::CaptureStderr();
        // Three attempts under the same cause must still print each refusal once, so repeated
        // tries add nothing to the expected text.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ControlLink link;
            ASSERT_TRUE(link.OpenControlPipes(pipes_.serviceIn.Get(), pipes_.serviceOut.Get()));
            EXPECT_FALSE(link.PipesConnected());
        }
        // The comparison is exact: for a 0755 folder the text must name both the required mode
        // 0700 and the actual mode 0755.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    }
}

TEST_F(ControlLinkTest, AbsentChannelsAreTheNormalRunAndNotLogged) {
    const std::string runtime = dir_.str() + "rt";
    // Mode 0700 and no channel inside is the normal run without a panel.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const testing_support::ScopedVariable scoped("KORVEX_RUNTIME_DIR", runtime);
    testing_support::LogCapture log;
    {
        ControlLink link;
        ASSERT_TRUE(link.OpenControlPipes(pipes_.serviceIn.Get(), pipes_.serviceOut.Get()));
        EXPECT_FALSE(link.PipesConnected());
    }
    // No "refused" text appears anywhere, since an absent channel is not reported.
    EXPECT_EQ(log.Text().find("refused"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
