/*
 * Google Test cases for the codec. They cover exact encoded texts, locale independence, escaping,
 * parsing by element name, round trips, refusal of malformed text, the depth and size limits, and
 * accessor conversion. Most value checks go through ParseOne, which wraps the value in a full
 * invoke message and reads it back through ParseInvokeXml.
 */
#include "service/gesture/server/ExternalCallCodec.h"

#include <clocale>
#include <limits>

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

// The single value of an invoke message whose arguments are `value`.
CallArgument ParseOne(const std::string& value) {
    CallArgumentList arguments;
    std::string name;
    // EXPECT rather than ASSERT, so a failure is reported and the helper still returns Null when
    // nothing was read.
    EXPECT_TRUE(ParseInvokeXml(BuildInvokeXml("t", value), arguments, name)) << value;
    EXPECT_EQ(arguments.size(), 1u) << value;
    return arguments.empty() ? CallArgument{} : arguments.front();
}

TEST(ExternalCallCodecTest, EncodesExactTexts) {
    EXPECT_EQ(BuildInvokeXml("gesture", EncodeXmlInteger(8) + EncodeXmlInteger(2)),
              "<invoke name='gesture' returntype=\"xml\"><arguments><number>8</number><number>2</number>"
              "</arguments></invoke>");
    EXPECT_EQ(EncodeXmlDouble(0.5), "<number>0.500000</number>");
    // The extra fraction rounds away at six decimals.
    EXPECT_EQ(EncodeXmlDouble(-1234.0000004), "<number>-1234.000000</number>");
    EXPECT_EQ(EncodeXmlArray({CallArgument::FromInt(3), CallArgument::FromInt(4)}),
              "<array><property id=\"0\"><number>3</number></property><property id=\"1\"><number>4</number>"
              "</property></array>");
    // The keys are given as y and then x, but come out sorted because the map orders them.
    EXPECT_EQ(EncodeXmlObject({{"y", CallArgument::FromInt(2)}, {"x", CallArgument::FromInt(1)}}),
              "<object><property id=\"x\"><number>1</number></property><property id=\"y\"><number>2</number>"
              "</property></object>");
    EXPECT_EQ(EncodeXmlNull(), "<null/>");
    EXPECT_EQ(EncodeXmlBoolean(true), "<boolean>true</boolean>");
    EXPECT_EQ(EncodeXmlString("plain text 1"), "<string>plain text 1</string>");
}

TEST(ExternalCallCodecTest, DoublesIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied, because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    // Skips when neither locale with a decimal comma is installed. In that case the locale was
    // never changed, so nothing needs restoring.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    EXPECT_EQ(EncodeXmlDouble(2.25), "<number>2.250000</number>");
    EXPECT_EQ(ParseOne("<number>12.50</number>"), CallArgument::FromDouble(12.5));
    // EXPECT failures do not return early, so the locale is restored even when a check fails.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ExternalCallCodecTest, TextsFromOutsideCannotInjectElements) {
    const std::string hostile = "a<b>&'\"</string><number>1</number>";
    const std::string encoded = EncodeXmlString(hostile);
    // The first '<' after the opening tag is the one that starts the closing tag, so the text
    // added no elements.
    EXPECT_EQ(encoded.find('<', 1), encoded.find("</string>"));
    EXPECT_EQ(ParseOne(encoded), CallArgument::FromText(hostile));
    CallArgumentList arguments;
    std::string name;
    ASSERT_TRUE(ParseInvokeXml(BuildInvokeXml("n'x", EncodeXmlObject({{"k\"<", CallArgument::FromInt(1)}})),
                               arguments, name));
    // An apostrophe in the name survives the single-quoted name attribute.
    EXPECT_EQ(name, "n'x");
    EXPECT_EQ(arguments.at(0).ToObject().count("k\"<"), 1u);
}

TEST(ExternalCallCodecTest, ParsesValuesByElementName) {
    const struct {
        const char* xml;
        CallArgument expected;
    } cases[] = {
        {"<number>12.50</number>", CallArgument::FromDouble(12.5)},
        {"<number>-3</number>", CallArgument::FromInt(-3)},
        {"<number>7e0</number>", CallArgument::FromInt(7)},
        {"<number>7.0</number>", CallArgument::FromDouble(7.0)},
        {"<number>3000000000</number>", CallArgument::FromDouble(3e9)},
        {"<number>inf</number>", CallArgument::FromDouble(std::numeric_limits<double>::infinity())},
        {"<number>1e300</number>", CallArgument::FromDouble(1e300)},
        {"<number></number>", CallArgument::FromInt(0)},
        // The text is read as atof reads it: a number that leads it, in decimal or hexadecimal, else 0.
        {"<number>6abc</number>", CallArgument::FromInt(6)},
        {"<number>0x6</number>", CallArgument::FromInt(6)},
        {"<number>abc</number>", CallArgument::FromInt(0)},
        {"<number/>", CallArgument::FromInt(0)},
        {"<boolean>True</boolean>", CallArgument::FromBool(false)},
        {"<boolean>true</boolean>", CallArgument::FromBool(true)},
        {"<foo>1</foo>", CallArgument{}},
        {"<null/>", CallArgument{}},
        {"<string></string>", CallArgument::FromText("")},
        {"<array><property id=\"5\"><number>1</number></property><property id=\"0\"/></array>",
         CallArgument::FromArray({CallArgument::FromInt(1), CallArgument{}})},
        {"<object><property id=\"a\"><number>1</number></property><property id=\"a\"><number>2</number>"
         "</property><property><number>3</number></property><property id=\"b\"/></object>",
         CallArgument::FromObject({{"a", CallArgument::FromInt(1)}, {"b", CallArgument{}}})},
    };
    // In the array case, id "5" still comes first and the empty property becomes Null. In the
    // object case, the first "a" wins, the property without an id is dropped and the empty "b"
    // becomes Null.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseOne(c.xml), c.expected) << c.xml;
    }
}

TEST(ExternalCallCodecTest, RoundTripsNestedValues) {
    const CallArgument value = CallArgument::FromObject({
        {"list", CallArgument::FromArray({CallArgument::FromInt(-7), CallArgument::FromDouble(0.25),
                                          CallArgument::FromText("t & t"), CallArgument::FromBool(true),
                                          CallArgument{}})},
        {"inner", CallArgument::FromObject({{"z", CallArgument::FromArray({})}})},
    });
    // 0.25 is written with decimals and so comes back as a double. The empty array and the Null
    // also survive.
    EXPECT_EQ(ParseOne(EncodeXmlValue(value)), value);
}

TEST(ExternalCallCodecTest, RefusesMalformedMessages) {
    const char* const refused[] = {
        "",
        "garbage",
        "<invoke name='x'><arguments>",
        "<call name='x' returntype=\"xml\"><arguments/></call>",
        "<invoke returntype=\"xml\"><arguments/></invoke>",
        "<invoke name='x' returntype=\"xml\"></invoke>",
    };
    for (const char* text : refused) {
        // Each case starts with a non-empty list to show that a refusal clears it.
        CallArgumentList arguments{CallArgument::FromInt(1)};
        std::string name = "before";
        EXPECT_FALSE(ParseInvokeXml(text, arguments, name)) << text;
        EXPECT_TRUE(arguments.empty());
    }
}

// Wraps a number in levels - 1 array levels, so the value nests `levels` deep, the number
// included.
std::string NestedArrays(int levels) {
    // Built from both ends: wrapping the value anew at each level copies it
    // thousands of times, which takes minutes under a sanitizer.
    std::string opening;
    std::string closing;
    for (int i = 1; i < levels; ++i) {
        opening += "<array><property id=\"0\">";
        closing += "</property></array>";
    }
    return BuildInvokeXml("deep", opening + "<number>1</number>" + closing);
}

TEST(ExternalCallCodecTest, BoundsDepthAndSize) {
    CallArgumentList arguments;
    std::string name;
    EXPECT_TRUE(ParseInvokeXml(NestedArrays(kMaxInvokeDepth), arguments, name));
    // One level past the limit is refused outright rather than read with a Null at the bottom.
    EXPECT_FALSE(ParseInvokeXml(NestedArrays(kMaxInvokeDepth + 1), arguments, name));
    EXPECT_FALSE(ParseInvokeXml(NestedArrays(5000), arguments, name));
    const std::string longText = BuildInvokeXml("x", EncodeXmlString(std::string(kMaxInvokeText, 'a')));
    // The string alone is kMaxInvokeText long, so the message with its tags is over the limit.
    EXPECT_FALSE(ParseInvokeXml(longText, arguments, name));
}

TEST(ExternalCallCodecTest, AccessorsConvertOrRaise) {
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    EXPECT_EQ(CallArgument::FromDouble(2.9).ToInt(), 2);
    EXPECT_EQ(CallArgument::FromDouble(-2.9).ToInt(), -2);
    EXPECT_EQ(CallArgument::FromInt(4).ToDouble(), 4.0);
    EXPECT_THROW(CallArgument::FromText("1").ToInt(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument::FromDouble(std::numeric_limits<double>::quiet_NaN()).ToInt(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument::FromDouble(1e300).ToInt(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument::FromDouble(std::numeric_limits<double>::infinity()).ToInt(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument::FromInt(1).ToString(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument{}.ToArray(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument::FromArray({}).ToObject(), CallArgumentTypeError);
    EXPECT_THROW(CallArgument::FromBool(true).ToDouble(), CallArgumentTypeError);
}

}  // namespace
}  // namespace KX_MT_Service
