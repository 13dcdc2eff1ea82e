#include "commonlib/text/WrapLines.h"

#include <gtest/gtest.h>

#include <string>

namespace KX_MT_Service {
namespace {

int Characters(std::string_view piece) {
    return static_cast<int>(piece.size());
}

TEST(WrapLinesTest, BreaksEachTooWideLineAtTheLastBlankThatFits) {
    const struct {
        const char* name;
        std::string text;
        int width;
        std::string wrapped;
    } cases[] = {
        {"fits", "Send report failed.", 19, "Send report failed."},
        {"at the last blank that fits", "Send report failed now", 12, "Send report\nfailed now"},
        {"as often as needed", "one two three four five", 9, "one two\nthree\nfour five"},
        {"every line for itself", "short\none two three\n\nlast", 7, "short\none two\nthree\n\nlast"},
        {"a leading blank stays", " Please check the connection", 14, " Please check\nthe connection"},
        {"a run of blanks at the break goes", "one   two", 4, "one\ntwo"},
        {"a word too wide keeps a line of its own", "to /home/admin/.local/state/korvex/log now", 8,
         "to\n/home/admin/.local/state/korvex/log\nnow"},
        {"a first word too wide", "[support@korvex.example] through", 10, "[support@korvex.example]\nthrough"},
        {"one word cannot break", "unbreakable", 4, "unbreakable"},
        {"trailing blanks are no break", "ab   ", 3, "ab   "},
        {"UTF-8 stays whole", "J\xc3\xb6rg's report", 7, "J\xc3\xb6rg's\nreport"},
        {"empty", "", 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrapLines(c.text, c.width, Characters), c.wrapped) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service
