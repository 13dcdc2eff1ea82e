/*
 * Table-driven checks of OutsideText and CutEscapedText. OutsideText must escape bytes that could
 * end or forge a log line and cut long input by its own byte count. CutEscapedText must shorten
 * already-escaped text without splitting an escape or a UTF-8 sequence.
 */
#include "commonlib/text/OutsideText.h"

#include <gtest/gtest.h>

#include <string>

namespace KX_MT_Service {
namespace {

TEST(OutsideTextTest, EscapesWhatCouldEndOrForgeALine) {
    struct Case {
        std::string text;
        std::string logged;
    };
    // The input is invalid UTF-8, an overlong encoding or a UTF-16 surrogate encoded as UTF-8, so
    // each byte is hex-escaped. Backslashes that are already in the text pass through unchanged.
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
        // C1 controls: NEL ends a line for some readers, CSI starts a terminal sequence.
        {"a\xc2\x85[1]:[ERROR]: b", "a\\u0085[1]:[ERROR]: b"},
        {"\xc2\x9b" "31m \xc2\x80 \xc2\x9f \xc2\xa0", "\\u009B31m \\u0080 \\u009F \xc2\xa0"},
        // Line and paragraph separators, and what turns the direction of text.
        {"x\xe2\x80\xa8y\xe2\x80\xa9z", "x\\u2028y\\u2029z"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "\\u202A\\u202B\\u202C\\u202D\\u202E"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200E\\u200F\\u061C"},
        // Their neighbours are ordinary text.
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    // The expected string goes into the failure message so that the failing case can be found.
    for (const Case& c : cases) EXPECT_EQ(OutsideText(c.text), c.logged) << c.logged;
}

TEST(OutsideTextTest, LongTextIsCutBeforeEscapingAndTellsItsOwnLength) {
    // The limit counts input bytes: 8 of the 300 are kept, and the marker gives the full length.
    EXPECT_EQ(OutsideText(std::string(300, 'x'), 8), "xxxxxxxx...(300 bytes)");
    EXPECT_EQ(OutsideText(std::string(1024, 'y')), std::string(1024, 'y'));
    EXPECT_EQ(OutsideText(std::string(1025, 'y')), std::string(1024, 'y') + "...(1025 bytes)");
    // 1024 bytes of the peer's text are kept whatever their escapes make of them.
    const std::string bells(2000, '\a');
    std::string escaped;
    for (int i = 0; i < 1024; ++i) escaped += "\\x07";
    EXPECT_EQ(OutsideText(bells), escaped + "...(2000 bytes)");
    std::string separators;
    for (int i = 0; i < 400; ++i) separators += "\xe2\x80\xa8";
    std::string shown;
    for (int i = 0; i < 341; ++i) shown += "\\u2028";
    // 1200 input bytes: 341 whole separators use 1023 bytes. The 342nd begins at byte 1023 and
    // would end past 1024, so only its lead byte is shown, as \xE2.
    EXPECT_EQ(OutsideText(separators), shown + "\\xE2...(1200 bytes)");
    // A sequence cut by the limit is not left half-written.
    EXPECT_EQ(OutsideText("ab\xc3\xa9", 3), "ab\\xC3...(4 bytes)");
    const std::string flood(1 << 20, '\n');
    // A megabyte of newlines gives 1024 two-byte "\n" escapes plus the marker, well under the
    // bound.
    EXPECT_LE(OutsideText(flood).size(), kOutsideTextLimit * 2 + 32);
}

TEST(OutsideTextTest, EscapedTextIsCutBetweenEscapes) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string cut;
    };
    // Traced for ("ab\x07\x07", 8): the cut is 8 - 3 = 5. The last backslash before it is at 2,
    // and its 4-byte escape would end at 6 > 5, so the cut moves back to 2. With limit 9 the cut
    // is 6, the escape ends exactly at 6, and it is kept. In the UTF-8 cases a cut at a
    // continuation byte moves back to the byte that leads its sequence.
    const Case cases[] = {
        {"fits", 4, "fits"},
        {"abcdefgh", 6, "abc..."},
        {"ab\\x07\\x07", 8, "ab..."},
        {"ab\\x07\\x07", 9, "ab\\x07..."},
        {"a\\u2028bcdef", 9, "a..."},
        {"a\\u2028bcdef", 10, "a\\u2028..."},
        {"ab\\nc\\t", 6, "ab..."},
        {"ab\xc3\xa9" "cde", 6, "ab..."},
        {"abc\xc3\xa9" "de", 6, "abc..."},
    };
    for (const Case& c : cases) EXPECT_EQ(CutEscapedText(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
}  // namespace KX_MT_Service
