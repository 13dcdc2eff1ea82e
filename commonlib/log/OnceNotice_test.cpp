#include "commonlib/log/OnceNotice.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/ProgramFolder.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

// Each text reaches standard error once, as one line that names the program;
// control characters cannot start a line of their own.
TEST(OnceNoticeTest, EachTextIsSaidOnceOnItsOwnLine) {
    ::testing::internal::CaptureStderr();
    SayOnce("once-notice first cause");
    SayOnce("once-notice second cause");
    SayOnce("once-notice first cause");
    SayOnce("once-notice forged\nline");
    SayOnce("once-notice second cause");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string name = platform::ProgramName();
    EXPECT_EQ(said, name + ": once-notice first cause\n" + name + ": once-notice second cause\n" + name +
                        ": once-notice forged\\nline\n");
}

// Input that goes nowhere is said on standard error, where it reaches a user
// with logging off, and in the log, once.
TEST(OnceNoticeTest, SaidAndLoggedOnce) {
    testing_support::LogCapture log;
    ::testing::internal::CaptureStderr();
    SayAndLogOnce("once-notice input goes nowhere");
    SayAndLogOnce("once-notice input goes nowhere");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, platform::ProgramName() + ": once-notice input goes nowhere\n");
    const std::string text = log.Text();
    EXPECT_EQ(testing_support::LogCapture::Count(text, " once-notice input goes nowhere\n"), 1) << text;
}

}  // namespace
}  // namespace KX_MT_Service
