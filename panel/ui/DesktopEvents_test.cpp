#include "panel/ui/DesktopEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace KX_MT_Service {
namespace {

// The sender of an ignored signal is whatever the bus put there: it stays
// inside its one line of the panel's standard error, escaped and cut.
TEST(IgnoredSessionSignalTest, TheSenderIsSaidOnOneLineEscapedAndCut) {
    const struct {
        const char* what;
        std::string sender;
        std::string said;  // the quoted sender as the line shows it
    } cases[] = {
        {"a unique name", ":1.42", ":1.42"},
        {"none", "", ""},
        {"a line of its own", ":1.7\n[ERROR]:forged", ":1.7\\n[ERROR]:forged"},
        {"text turned around", ":1.7\xE2\x80\xAE", ":1.7\\u202E"},
        {"a flood in one name", std::string(300, 'x'), std::string(64, 'x') + "...(300 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        LogIgnoredSessionSignal("PrepareForSleep", c.sender);
        const std::string line = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(line,
                  "[ERROR]:ignored PrepareForSleep from \"" + c.said + "\": the sender does not speak for logind\n");
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
}

}  // namespace
}  // namespace KX_MT_Service
