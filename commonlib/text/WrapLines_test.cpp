/*
 * Runs WrapLines over a table of texts, with Characters as the width measure, so each expected
 * line can be checked by counting bytes. The cases cover breaks at blanks, lines taken one by one,
 * leading and trailing blanks, and words too wide for a line. Those words are broken after path
 * separators, after other punctuation, or after any character, and UTF-8 characters are kept
 * whole.
 */
#include "commonlib/text/WrapLines.h"

#include <gtest/gtest.h>

#include <string>

namespace KX_MT_Service {
namespace {

// This counts bytes, not characters, so a two-byte UTF-8 character has width 2. With width 3 only
// one such character fits on a line, and with width 1 each still takes a line of its own.
int Characters(std::string_view piece) {
    return static_cast<int>(piece.size());
}

// A traced case: in ab/cdefghijklmnop at width 10, the slash comes at width 3, which is under half
// of 10. It is passed over, and the word is cut after its tenth byte, giving ab/cdefghi.
TEST(WrapLinesTest, BreaksEachTooWideLineAtTheLastBlankThatFitsAndATooWideWordInside) {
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
        {"a word too wide starts a line and breaks after its separators",
         "to /home/admin/.local/state/korvex/log now", 8, "to\n/home/\nadmin/\n.local/\nstate/\nkorvex/\nlog now"},
        {"a first word too wide breaks at its punctuation", "[support@korvex.example] through", 10,
         "[support@\nkorvex.\nexample]\nthrough"},
        {"a path fills each line up to its last separator", "/home/admin/.local/state/korvex/log/x", 12,
         "/home/admin/\n.local/\nstate/\nkorvex/log/x"},
        {"a path separator before later punctuation", "/usr/local/korvex-touch.d", 18, "/usr/local/\nkorvex-touch.d"},
        {"a separator before half a line is passed over", "ab/cdefghijklmnop", 10, "ab/cdefghi\njklmnop"},
        {"a word without separators breaks anywhere", "unbreakable", 4, "unbr\neaka\nble"},
        {"a broken word goes on with the words after it", "abcdefghij kl mn", 6, "abcdef\nghij\nkl mn"},
        {"a leading blank stays before a broken word", " /srv/data/x", 6, " /srv/\ndata/x"},
        {"a UTF-8 character is never cut", "\xc3\xb6\xc3\xb6\xc3\xb6", 3, "\xc3\xb6\n\xc3\xb6\n\xc3\xb6"},
        {"a character wider than a line takes one", "\xc3\xb6\xc3\xb6", 1, "\xc3\xb6\n\xc3\xb6"},
        {"trailing blanks are no break", "ab   ", 3, "ab   "},
        {"UTF-8 stays whole", "J\xc3\xb6rg's report", 7, "J\xc3\xb6rg's\nreport"},
        {"empty", "", 5, ""},
    };
    // The case name is streamed so that a failure says which rule broke.
    for (const auto& c : cases) {
        EXPECT_EQ(WrapLines(c.text, c.width, Characters), c.wrapped) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service
