/*
 * Checks the value helpers against raw strings and tinyxml2 documents: error rows from failed
 * parses, atoi-like integers with saturation, C-locale reals, typed attribute lookups for absent
 * or non-matching text, and comparison without case.
 */
#include "commonlib/detect/settings/XmlValues.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <limits>

namespace KX_MT_Service {
namespace {

TEST(XmlValuesTest, ErrorPlaceCountsRowsFromOneAndHasNoColumn) {
    struct Case {
        const char* text;
        int row;
    };
    // Each document is malformed so that the error falls on a known line. In the third case, the
    // attribute without a value on the fifth line fails.
    for (const Case& c : {Case{"<a><b></a>", 1}, Case{"<a>\n<b>\n  <c></b>\n</a>", 3}, Case{"<a>\n\n\n\n<b x=></b></a>", 5}}) {
        SCOPED_TRACE(c.text);
        tinyxml2::XMLDocument document;
        ASSERT_NE(document.Parse(c.text), tinyxml2::XML_SUCCESS);
        const XmlErrorPlace place = ErrorPlaceOf(document);
        EXPECT_EQ(place.row, c.row);
        EXPECT_EQ(place.column, 0);
    }
}

TEST(XmlValuesTest, IntegersReadAsAtoiDoes) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // "3.9" stops at the dot, and "- 5" gives 0 because a space after the sign ends the digits.
    // The last four entries show saturation at each end of the 32-bit range instead of
    // wrap-around.
    const Case cases[] = {
        {"42", 42},
        {"  -17x", -17},
        {"+8", 8},
        {"3.9", 3},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", 2147483647},
        {"99999999999", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-99999999999", std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextToInt(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(TextToInt(nullptr), 0);
}

TEST(XmlValuesTest, RealsReadAsAtofDoesInTheCLocale) {
    struct Case {
        const char* text;
        double expected;
    };
    // "4,5" reading as 4 shows that a comma is never the decimal point, whatever the process
    // locale is.
    const Case cases[] = {
        {"5.4", 5.4}, {" 0.003", 0.003}, {"-2.5e2", -250.0}, {"7px", 7.0}, {"abc", 0.0}, {"", 0.0}, {"4,5", 4.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TextToReal(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(XmlValuesTest, AttributesByKind) {
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<e t="TRUE" f="False" y="yes" n="12" r="0.5" empty="" />)"), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement& e = *document.RootElement();

    EXPECT_EQ(BoolAttribute(e, "t"), std::optional<bool>(true));
    EXPECT_EQ(BoolAttribute(e, "f"), std::optional<bool>(false));
    // Text other than true or false, such as "yes", counts as not read rather than as false.
    EXPECT_EQ(BoolAttribute(e, "y"), std::nullopt);
    EXPECT_EQ(BoolAttribute(e, "missing"), std::nullopt);

    EXPECT_EQ(IntAttribute(e, "n"), std::optional<std::int32_t>(12));
    // A present but empty attribute is read and gives 0, which differs from the nullopt returned
    // for an absent one.
    EXPECT_EQ(IntAttribute(e, "empty"), std::optional<std::int32_t>(0));
    EXPECT_EQ(IntAttribute(e, "missing"), std::nullopt);
    EXPECT_EQ(RealAttribute(e, "r"), std::optional<double>(0.5));
    EXPECT_EQ(RealAttribute(e, "missing"), std::nullopt);

    EXPECT_EQ(IntAttributeOrZero(e, "n"), 12);
    EXPECT_EQ(IntAttributeOrZero(e, "missing"), 0);
    EXPECT_DOUBLE_EQ(RealAttributeOrZero(e, "r"), 0.5);
    EXPECT_DOUBLE_EQ(RealAttributeOrZero(e, "missing"), 0.0);
}

TEST(XmlValuesTest, NamesCompareWithoutCase) {
    EXPECT_TRUE(EqualsNoCase("Portrait", "portrait"));
    EXPECT_TRUE(EqualsNoCase("BOTH_XY", "both_xy"));
    EXPECT_FALSE(EqualsNoCase("portrai", "portrait"));
    // A longer text with the same prefix must also differ.
    EXPECT_FALSE(EqualsNoCase("portraits", "portrait"));
    EXPECT_FALSE(EqualsNoCase(nullptr, "portrait"));
}

}  // namespace
}  // namespace KX_MT_Service
