/*
 * Exercises FormatWide through a variadic helper: strings of both widths, numbers under every
 * length modifier, percent signs and unknown conversions as text, and truncation at the limit.
 */
#include "commonlib/log/WideFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <sys/types.h>

namespace KX_MT_Service {
namespace {

// Builds the va_list that FormatWide takes, the way a variadic log call would.
std::u16string Wide(std::size_t limit, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = FormatWide(format, args, limit);
    va_end(args);
    return text;
}

// Large enough that no case here reaches it.
constexpr std::size_t kNoLimit = 100000;

TEST(WideFormatTest, StringsWideAndNarrow) {
    EXPECT_EQ(Wide(kNoLimit, u"%s and %S", u"wide \u20AC", "narrow \xC3\xA9"), u"wide \u20AC and narrow \u00E9");
    EXPECT_EQ(Wide(kNoLimit, u"%ls|%hs", u"w", "n"), u"w|n");
    EXPECT_EQ(Wide(kNoLimit, u"[%5s][%-5s][%.2s][%4S]", u"ab", u"ab", u"abcdef", "xy"), u"[   ab][ab   ][ab][  xy]");
    EXPECT_EQ(Wide(kNoLimit, u"[%-*s][%.*s]", 4, u"ab", 2, u"abcdef"), u"[ab  ][ab]");
    EXPECT_EQ(Wide(kNoLimit, u"%s", u"\U0001F600"), u"\U0001F600");
    EXPECT_EQ(Wide(kNoLimit, u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
              u"(null)|(null)");
    // The narrow 'z' arrives promoted to int and is written as the UTF-16 unit of the same value.
    EXPECT_EQ(Wide(kNoLimit, u"%c%c%c", u'A', u'\u20AC', 'z'), u"A\u20ACz");
}

TEST(WideFormatTest, NumbersTakeTheirArgumentTypes) {
    EXPECT_EQ(Wide(kNoLimit, u"%d %i %u %x %X %o", -5, 7, 4000000000u, 255, 255, 8), u"-5 7 4000000000 ff FF 10");
    // 70000 under %hd wraps to 70000-65536 = 4464, and 300 under %hhu to 300-256 = 44, which shows
    // the narrow printf does the narrowing.
    EXPECT_EQ(Wide(kNoLimit, u"%lld %llu %zu %zd %ld %hd %hhu", LLONG_MIN, ULLONG_MAX, static_cast<std::size_t>(7),
                   static_cast<ssize_t>(-7), -9L, 70000, 300),
              u"-9223372036854775808 18446744073709551615 7 -7 -9 4464 44");
    EXPECT_EQ(Wide(kNoLimit, u"%5d|%-5d|%05d|%+d|%.3d|%*d|%#x", 42, 42, 42, 42, 7, 4, 7, 255),
              u"   42|42   |00042|+42|007|   7|0xff");
    EXPECT_EQ(Wide(kNoLimit, u"%.2f %e %g %Lf", 3.14159, 1500.0, 0.0001, 1.5L), u"3.14 1.500000e+03 0.0001 1.500000");
    EXPECT_EQ(Wide(kNoLimit, u"%p", reinterpret_cast<void*>(0x1234)), u"0x1234");
    // Arguments after a conversion keep their order.
    EXPECT_EQ(Wide(kNoLimit, u"%d-%s-%lld-%S", 1, u"two", 3LL, "four"), u"1-two-3-four");
}

TEST(WideFormatTest, PercentSignsAndUnknownConversionsAreText) {
    EXPECT_EQ(Wide(kNoLimit, u"100%% done"), u"100% done");
    EXPECT_EQ(Wide(kNoLimit, u"100%y done %d", 5), u"100%y done 5");
    // %n is unknown text and takes no argument, so 6 still reaches %d.
    EXPECT_EQ(Wide(kNoLimit, u"a%nb%d", 6), u"a%nb6");
    EXPECT_EQ(Wide(kNoLimit, u"end%"), u"end%");
    EXPECT_EQ(Wide(kNoLimit, nullptr), u"");
}

TEST(WideFormatTest, OutputStopsAtTheLimit) {
    EXPECT_EQ(Wide(5, u"%s", u"abcdefgh"), u"abcde");
    // Padding counts toward the limit: %05d of 42 is 00042, cut to 000.
    EXPECT_EQ(Wide(3, u"%05d", 42), u"000");
    EXPECT_EQ(Wide(4, u"ab%10s", u"x"), u"ab  ");
    EXPECT_EQ(Wide(0, u"anything %d", 1), u"");
    // 8000 characters exceed the 128-char buffer, so this exercises the second snprintf pass.
    EXPECT_EQ(Wide(kNoLimit, u"%8000d", 1), std::u16string(7999, u' ') + u"1");
    EXPECT_EQ(Wide(6, u"%8000d", 1), std::u16string(6, u' '));
}

}  // namespace
}  // namespace KX_MT_Service
