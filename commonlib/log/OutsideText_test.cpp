/*
 * Checks OutsideText against expected strings for control bytes, valid and invalid UTF-8, and cut
 * input.
 */
#include "commonlib/log/OutsideText.h"

#include <gtest/gtest.h>

#include <string>

namespace KX_MT_Service {
namespace {

TEST(OutsideTextTest, EscapesWhatCouldEndOrForgeALine) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text, 1,2,3", "plain text, 1,2,3"},
        {"1\n[1]:[ERROR]:[1]: FORGED LINE", "1\\n[1]:[ERROR]:[1]: FORGED LINE"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0bell\a\x7f", 10), "nul\\x00bell\\x07\\x7F"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"bad \xff\xc3 end", "bad \\xFF\\xC3 end"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"C:\\Apps\\Viewer.EXE", "C:\\Apps\\Viewer.EXE"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutsideText(c.text), c.logged) << c.logged;
}

TEST(OutsideTextTest, LongTextIsCutAndTellsItsLength) {
    EXPECT_EQ(OutsideText(std::string(300, 'x'), 8), "xxxxxxxx...(300 bytes)");
    EXPECT_EQ(OutsideText(std::string(256, 'y')), std::string(256, 'y'));
    // A sequence cut by the limit is not left half-written.
    EXPECT_EQ(OutsideText("ab\xc3\xa9", 3), "ab\\xC3...(4 bytes)");
    const std::string flood(1 << 20, '\n');
    // A megabyte of newlines shows 256 of them at two bytes each, plus the length mark, so the
    // output stays within the bound.
    EXPECT_LE(OutsideText(flood).size(), kOutsideTextLimit * 2 + 32);
}

}  // namespace
}  // namespace KX_MT_Service
