/*
 * Checks the text helpers against fixed cases: UTF-8 and UTF-16 conversion both ways, U+FFFD for
 * bad sequences, null pointers, ASCII-only case changes, printf formatting with its cut, regex
 * special characters, whole-text case-insensitive matching, and file names made from outside
 * names. The matching tests cover patterns that cannot be taken and patterns that backtrack
 * heavily. They use TextPattern::kMaxTextPattern so that some cases sit right at the length bound.
 * The table-driven tests stream the input of a failing case, so a failure names it.
 */
#include "commonlib/text/StringHelpers.h"

#include <gtest/gtest.h>

#include "commonlib/text/TextPattern.h"

namespace KX_MT_Service {
namespace {

// Every case must give the same result through the std::string overloads and the pointer
// overloads, in both directions.
TEST(StringHelpersTest, ConversionsRoundTrip) {
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"ABC-def_1", u"ABC-def_1"},
        {"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair in UTF-16
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringToWideString(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(WideStringToString(c.wide), c.narrow) << c.narrow;
        EXPECT_EQ(CharsToWideString(c.narrow.c_str()), c.wide);
        EXPECT_EQ(WideCharsToString(c.wide.c_str()), c.narrow);
    }
    // The length is checked on its own: the four-byte sequence must give exactly two code units, a
    // surrogate pair.
    ASSERT_EQ(StringToWideString("\xF0\x9F\x98\x80").size(), 2u);
}

// At 5000 characters the text is far past the 1023-byte cut that FormatString makes. A conversion
// that cut like that would fail here in both directions.
TEST(StringHelpersTest, LongTextConvertsCompletely) {
    const std::string narrow(5000, 'x');
    const std::u16string wide = StringToWideString(narrow);
    EXPECT_EQ(wide, std::u16string(5000, u'x'));
    EXPECT_EQ(WideStringToString(wide), narrow);
}

TEST(StringHelpersTest, InvalidInputBecomesReplacementCharacters) {
    // Stray continuation byte, truncated sequence, overlong form, encoded surrogate.
    EXPECT_EQ(StringToWideString("a\x80" "b"), u"a\uFFFDb");
    // The unfinished sequence is two bytes at the end of the text, and the test expects one U+FFFD
    // for each of them.
    EXPECT_EQ(StringToWideString("a\xE2\x82"), u"a\uFFFD\uFFFD");
    // The overlong two-byte form is refused and gives one U+FFFD per byte, two in all.
    EXPECT_EQ(StringToWideString("\xC0\xAF"), u"\uFFFD\uFFFD");
    // An encoded surrogate is three bytes and gives three U+FFFD.
    EXPECT_EQ(StringToWideString("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    // A high surrogate with no low one after it, and a low one standing alone, each become the
    // three-byte UTF-8 form of U+FFFD, and the characters around them stay.
    const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
    const char16_t loneLow[] = {0xDC00, 0};
    EXPECT_EQ(WideCharsToString(loneHigh), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(WideCharsToString(loneLow), "\xEF\xBF\xBD");
}

// Null pointers are read as empty text, and CharsToString still copies text that is there.
TEST(StringHelpersTest, NullPointersGiveEmptyStrings) {
    EXPECT_EQ(CharsToWideString(nullptr), u"");
    EXPECT_EQ(WideCharsToString(nullptr), "");
    EXPECT_EQ(CharsToString(nullptr), "");
    EXPECT_EQ(CharsToString("abc"), "abc");
}

TEST(StringHelpersTest, LowerCasesOnlyAsciiLetters) {
    EXPECT_EQ(ToLowerString("ABC-def_1"), "abc-def_1");
    // The bytes of a multi-byte UTF-8 character stay as they are; only the ASCII Z after it is
    // changed.
    EXPECT_EQ(ToLowerString("\xC3\x9C" "Z"), "\xC3\x9C" "z");
}

TEST(StringHelpersTest, UpperCasesOnlyAsciiLettersOfWideText) {
    // The non-ASCII code unit passes through unchanged, and only a to z are raised.
    EXPECT_EQ(ToUpperAscii(u"abc-DEF_1\u00fcz"), u"ABC-DEF_1\u00fcZ");
}

TEST(StringHelpersTest, FormatStringCutsLongTexts) {
    EXPECT_EQ(FormatString("[%s] %d", "AB", -3), "[AB] -3");
    // A %s argument of 2000 characters comes out as exactly 1023 bytes.
    EXPECT_EQ(FormatString("%s", std::string(2000, 'x').c_str()).size(), 1023u);
}

TEST(StringHelpersTest, IntToStringIsDecimal) {
    EXPECT_EQ(IntToString(-7), "-7");
    EXPECT_EQ(IntToString(0), "0");
    // INT32_MIN is the one 32-bit value whose negation does not fit, so this case checks the lower
    // end of the range.
    EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
}

TEST(StringHelpersTest, RegexSpecialCharacters) {
    EXPECT_FALSE(ContainsRegexSpecialChar("AB12cd"));
    EXPECT_FALSE(ContainsRegexSpecialChar(""));
    // ] and } are not in the set even though ) is. - and _ are not in it either.
    EXPECT_FALSE(ContainsRegexSpecialChar("AB-12_]}"));
    // Each of the twelve characters is tried alone after plain text, so the check must look past
    // the first byte.
    for (const char c : std::string(".[{()\\*+?|^$")) {
        EXPECT_TRUE(ContainsRegexSpecialChar(std::string("AB1") + c)) << c;
    }
}

TEST(StringHelpersTest, PatternMatchesWholeTextIgnoringCase) {
    struct Case {
        std::u16string text;
        std::u16string pattern;
        bool matches;
    };
    // Matches cover the whole text: ab.* takes ABCD but not xABCD, and ab does not take abc. The
    // nesting case built from kMaxTextPattern is 511 + 1 + 511 = 1023 characters, one under the
    // bound, and must still match. The two longer patterns are far over the bound and must match
    // nothing.
    const Case cases[] = {
        {u"ABCD", u"ab.*", true},
        {u"xABCD", u"ab.*", false},
        {u"abc", u"ab", false},
        {u"KX-1234", u"kx-\\d+", true},
        {u"\u00FC1", u".1", true},           // one character, not one byte
        {u"\U0001F600", u"^.$", true},       // a surrogate pair is one character
        {u"abc", u"", false},                // empty expression matches nothing
        {u"abc", u"ab(", false},             // invalid: matches nothing, no throw
        {u"abc", u"[a-", false},
        {u"a", u"a{2,1}", false},
        {u"a",
         std::u16string(TextPattern::kMaxTextPattern / 2 - 1, u'(') + u"a" +
             std::u16string(TextPattern::kMaxTextPattern / 2 - 1, u')'),
         true},
        // Deep enough to overflow the stack of the expression compiler.
        {u"a", std::u16string(30000, u'(') + u"a" + std::u16string(30000, u')'), false},
        {u"aa", u"a" + std::u16string(100000, u'a'), false},
    };
    // Text and pattern are printed as UTF-8 so that a failing case can be read.
    for (const Case& c : cases) {
        EXPECT_EQ(RegexMatchWide(c.text, c.pattern), c.matches)
            << WideStringToString(c.text) << " ~ " << WideStringToString(c.pattern);
    }
}

// Patterns a backtracking matcher takes exponential time or stack depth on:
// each is answered as the expression means it (a hang fails the test).
TEST(StringHelpersTest, PatternsThatBacktrackWithoutEndAreAnsweredAtOnce) {
    // The text is 1A2 followed by 200000 Bs, 200003 characters in all. Matching ignores case, so
    // patterns written as 1a2 apply to it.
    const std::u16string longSerial = u"1A2" + std::u16string(200000, u'B');
    struct Case {
        std::u16string text;
        std::u16string pattern;
        bool matches;
    };
    // For example, (x+x+)+y must fail at once on 40 x's, and it matches once a Y is added because
    // case is ignored. (a|aa)*c must fail on 60 a's, since no c is there.
    const Case cases[] = {
        {std::u16string(40, u'x'), u"(x+x+)+y", false},
        {std::u16string(40, u'x') + u"Y", u"(x+x+)+y", true},
        {std::u16string(60, u'a'), u"(a|aa)*c", false},
        {u"1A2B3C4D5E6F", u"1a2(.*)+(.*)+(.*)+z", false},
        {longSerial, u"1a2.*", true},
        {longSerial, u"1a2.*c", false},
        {longSerial, u"1a2(b|bb)*", true},
        // What the fuzzer found: a quantifier repeated is no expression.
        {u"1A2B3C4D5E6F", u"1A2.*" + std::u16string(24, u'+') + u"Z", false},
        {u"1A2B3C4D5E6F", u"1A2.*" + std::u16string(24, u'+'), false},
    };
    // Only the first 40 characters of the pattern and the size of the text are printed, because
    // the texts run to 200003 characters.
    for (const Case& c : cases) {
        EXPECT_EQ(RegexMatchWide(c.text, c.pattern), c.matches)
            << WideStringToString(c.pattern.substr(0, 40)) << " on " << c.text.size() << " characters";
    }
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

TEST(FileNameFromOutside, KeepsOnlyPlainNameCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"KX0001-a_b", "KX0001-a_b"}, {"../../etc/passwd", "______etc_passwd"}, {"a b\\c", "a_b_c"},
        {"", "unnamed"},          {".", "_"},                                {"\xc3\xa9", "__"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(FileNameFromOutside(name), expected) << name;
    }
}

}  // namespace
}  // namespace KX_MT_Service
