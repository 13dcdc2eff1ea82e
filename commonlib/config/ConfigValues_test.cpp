/*
 * Tests the configuration value rules as tables, then the bounded read with its log, the child
 * lookups and source loading. Each table case streams its input text, so a failure names the case
 * that broke.
 */
#include "commonlib/config/ConfigValues.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// EXPECT rather than ASSERT lets a failed parse still return, in which case the first element may
// be null.
tinyxml2::XMLElement* ParseElement(tinyxml2::XMLDocument& document, const char* text) {
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    return document.FirstChildElement();
}

// "12abc" and "3.9" show that trailing text is dropped; "0x10" shows that only base 10 is read.
TEST(ConfigValues, IntegerRuleTable) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"42", 42},          {"  -17", -17},       {"+8", 8},         {"12abc", 12},
        {"abc", 0},          {"", 0},              {"3.9", 3},        {"0x10", 0},
        {"99999999999", std::numeric_limits<std::int32_t>::max()},
        {"-99999999999", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseConfigInt(c.text), c.expected) << c.text;
    }
}

// "1e" keeps 1 because an exponent without digits is not consumed; "1e999" overflows to 0.0.
TEST(ConfigValues, RealRuleTable) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"13.35", 13.35}, {" -2.5e3x", -2500.0}, {"1e", 1.0},  {".5", 0.5},  {"", 0.0},
        {"abc", 0.0},     {"nan", 0.0},          {"inf", 0.0}, {"0x1p3", 0.0}, {"1e999", 0.0},
        {"7.", 7.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseConfigReal(c.text), c.expected) << c.text;
    }
}

// memcmp compares bits, so -0.0 must come back negative; EXPECT_EQ would take it as equal to 0.0.
TEST(ConfigValues, FormattedRealsReadBackBitForBit) {
    const double values[] = {1.0 / 3.0, -2.0e-9 * M_PI, 4.9406564584124654e-324, 1.7976931348623157e308,
                             123456789.123456789, -0.0};
    for (double value : values) {
        const double back = ParseConfigReal(FormatConfigReal(value).c_str());
        EXPECT_EQ(std::memcmp(&back, &value, sizeof(double)), 0) << FormatConfigReal(value);
    }
}

// Present but unreadable values still give a value: count="x7" gives 0 and an empty real gives
// 0.0, unlike an absent attribute.
TEST(ConfigValues, AttributePresenceAndBooleans) {
    tinyxml2::XMLDocument document;
    const auto* element =
        ParseElement(document, R"(<e yes="TRUE" no="False" other="1" count="x7" real="" />)");
    EXPECT_EQ(ReadBoolAttribute(*element, "yes"), std::optional<bool>(true));
    EXPECT_EQ(ReadBoolAttribute(*element, "no"), std::optional<bool>(false));
    EXPECT_FALSE(ReadBoolAttribute(*element, "other").has_value());
    EXPECT_FALSE(ReadBoolAttribute(*element, "missing").has_value());
    EXPECT_EQ(ReadIntAttribute(*element, "count"), std::optional<std::int32_t>(0));
    EXPECT_FALSE(ReadIntAttribute(*element, "missing").has_value());
    EXPECT_EQ(ReadRealAttribute(*element, "real"), std::optional<double>(0.0));
}

// The expected log line is the RefuseConfigValue format filled with what, name, value, low and
// high.
TEST(ConfigValues, BoundedIntegerOutsideItsRangeIsLoggedAndDropped) {
    LogCapture log;
    tinyxml2::XMLDocument document;
    const auto* element = ParseElement(document, R"(<e port="70000" ok="80" />)");
    EXPECT_FALSE(ReadBoundedIntAttribute(*element, "port", 0, 65535, "target").has_value());
    EXPECT_EQ(ReadBoundedIntAttribute(*element, "ok", 0, 65535, "target"), std::optional<std::int32_t>(80));
    EXPECT_TRUE(LogCapture::HasError(log.Text(), " target: port=70000 is outside 0..65535, ignored\n"));
}

// Child c elements 1 and 2 differ only in the case of serial; 4 and 5 differ only by a leading
// zero in row.
TEST(ConfigValues, FindChildByAttributesTable) {
    tinyxml2::XMLDocument document;
    const auto* parent = ParseElement(document, R"(<p>
        <c id="1" serial="AB12" kind="x" />
        <c id="2" serial="ab12" kind="y" />
        <d id="3" serial="cd" />
        <c id="4" row="1" col="2" />
        <c id="5" row="01" col="2" />
    </p>)");
    const struct {
        std::vector<AttributeFilter> filters;
        const char* child;
        int expectedId;
    } cases[] = {
        {{}, "c", 1},
        {{{"serial", "AB12"}, {"kind", "Y"}}, "c", 2},
        {{{"serial", "cd"}}, "c", 0},
        {{{"serial", "cd"}}, "d", 3},
        {{{"", "ignored"}, {"kind", ""}}, "c", 1},
        {{{"serial", "zz"}}, "c", 0},
    };
    for (const auto& c : cases) {
        const tinyxml2::XMLElement* found = FindChildByAttributes(*parent, c.filters, c.child);
        EXPECT_EQ(found ? found->IntAttribute("id") : 0, c.expectedId);
    }
    // "ab12" finds child 1 because case is ignored.
    const auto* byText = FindChildByAttribute("ab12", *parent, "c", "serial");
    ASSERT_NE(byText, nullptr);
    EXPECT_EQ(byText->IntAttribute("id"), 1);
    // Child 5's "01" would also match, but child 4 comes first.
    const auto* byInt = FindChildByIntAttributes(*parent, {{"row", 1}, {"col", 2}}, "c");
    ASSERT_NE(byInt, nullptr);
    EXPECT_EQ(byInt->IntAttribute("id"), 4);
    EXPECT_EQ(FindChildByIntAttributes(*parent, {{"row", 2}}, "c"), nullptr);
    // An empty-name filter is ignored, so child 1 is found.
    EXPECT_EQ(FindChildByIntAttributes(*parent, {{"", 9}}, "c")->IntAttribute("id"), 1);
}

TEST(ConfigValues, SourceIsPathOrText) {
    testing_support::TempDir dir;
    dir.WriteFile("a.xml", "<root><x /></root>");
    tinyxml2::XMLDocument fromFile;
    ASSERT_TRUE(LoadConfigSource((dir.path() / "a.xml").string(), fromFile));
    EXPECT_NE(fromFile.FirstChildElement("root"), nullptr);

    tinyxml2::XMLDocument fromText;
    ASSERT_TRUE(LoadConfigSource("<other />", fromText));
    EXPECT_NE(fromText.FirstChildElement("other"), nullptr);

    EXPECT_TRUE(IsConfigSourcePath("c:config.xml"));
    EXPECT_FALSE(IsConfigSourcePath("config.xml"));
    // "c:config.xml" is a path that is not opened, the missing file cannot be read, and the rest
    // are text that is not well-formed XML.
    const char* failing[] = {"c:config.xml", "/no/such/file.xml", "<unclosed>", "", "just text"};
    for (const char* source : failing) {
        tinyxml2::XMLDocument document;
        EXPECT_FALSE(LoadConfigSource(source, document)) << source;
    }
}

}  // namespace
}  // namespace KX_MT_Service
