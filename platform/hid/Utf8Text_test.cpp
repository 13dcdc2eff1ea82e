/*
 * Feeds valid one- to four-byte sequences and several kinds of bad input to Utf8ToUtf16, expecting
 * exactly one U+FFFD for each bad sequence and untouched text around it.
 */
#include "platform/hid/Utf8Text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf8TextTest, ConvertsValidText) {
    EXPECT_EQ(Utf8ToUtf16("Frame 7"), u"Frame 7");
    // C3 A4 is a two-byte sequence and E2 82 AC a three-byte one.
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA4\xE2\x82\xAC"), u"\u00E4\u20AC");
    // A four-byte sequence must come out as a surrogate pair.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(Utf8TextTest, ReplacesEachBadSequence) {
    const struct {
        const char* bytes;
        std::u16string expected;
    } cases[] = {
        {"a\xFFz", u"a\uFFFDz"},
        {"a\xC3", u"a\uFFFD"},                 // cut off at the end
        {"\xE2\x82z", u"\uFFFDz"},             // continuation missing
        {"\xC0\xAF", u"\uFFFD"},               // overlong
        {"\xED\xA0\x80", u"\uFFFD"},           // surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},       // beyond U+10FFFF
        {"\x80x", u"\uFFFDx"},                 // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.expected) << c.bytes;
}

}  // namespace
}  // namespace platform
