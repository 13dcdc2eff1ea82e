#include "commonlib/text/TextPattern.h"

#include <gtest/gtest.h>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// The ECMAScript forms patterns in files use are taken; the forms a linear-time
// matcher cannot run (back-references, look-arounds) and broken ones are not,
// say why, and match nothing, not even the text they were written for.
TEST(TextPatternTest, APatternThatCannotBeTakenSaysWhyAndMatchesNothing) {
    struct Case {
        std::u16string pattern;
        std::u16string text;
        bool valid;
    };
    const Case cases[] = {
        {u"kx-\\d{4}[a-f]?", u"KX-1234b", true},
        {u"(?:ab|cd)+x*", u"ABcdX", true},
        {u"^1a2\\w+$", u"1A2_z", true},
        {u"(a)\\1", u"aa", false},
        {u"(?=a)a", u"a", false},
        {u"a(?!b)", u"a", false},
        {u"1A2.*++Z", u"1A2Z", false},
        {u"a{2,1}", u"aa", false},
        {u"ab(", u"ab(", false},
        {u"", u"", false},
        {std::u16string(TextPattern::kMaxTextPattern, u'a'), std::u16string(TextPattern::kMaxTextPattern, u'a'), true},
        {std::u16string(TextPattern::kMaxTextPattern + 1, u'a'), std::u16string(TextPattern::kMaxTextPattern + 1, u'a'),
         false},
    };
    for (const Case& c : cases) {
        const TextPattern pattern(c.pattern);
        const std::string shown = WideStringToString(c.pattern.substr(0, 40));
        EXPECT_EQ(pattern.Valid(), c.valid) << shown;
        EXPECT_EQ(pattern.Error().empty(), c.valid) << shown << ": " << pattern.Error();
        EXPECT_EQ(pattern.MatchesWhole(c.text), c.valid) << shown;
        EXPECT_EQ(pattern.Text(), c.pattern);
    }
}

}  // namespace
}  // namespace KX_MT_Service
