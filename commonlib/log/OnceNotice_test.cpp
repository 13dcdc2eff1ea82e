#include "commonlib/log/OnceNotice.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/ProgramFolder.h"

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

}  // namespace
}  // namespace KX_MT_Service
