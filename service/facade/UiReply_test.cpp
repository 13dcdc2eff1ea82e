/*
 * Checks the exact text BuildReplyToUi produces: the shape for an empty list, every value kind and
 * nesting in order, escaping of markup inside strings, and property ids of more than one digit.
 * Each test compares against literal expected strings, so any change to the encoding format must
 * be reflected here.
 */
#include "service/facade/UiReply.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(UiReplyTest, EmptyListGivesAnEmptyArray) {
    // An empty value list must still give an empty array element after the code, not omit it.
    EXPECT_EQ(BuildReplyToUi(3, {}),
              "<invoke name='reply_to_ui' returntype=\"xml\"><arguments>"
              "<number>3</number><array></array>"
              "</arguments></invoke>");
}

TEST(UiReplyTest, EveryKindIsEncodedInOrder) {
    // The nested list's ids restart at 0, and 0.25 is expected as "0.250000" because of %f
    // formatting.
    const UiReplyValues values = {
        UiReplyValue(std::int32_t{0}),
        UiReplyValue(UiReplyValues{UiReplyValue(std::int32_t{-7}), UiReplyValue(0.25)}),
        UiReplyValue("KX1234"),
    };
    EXPECT_EQ(BuildReplyToUi(10, values),
              "<invoke name='reply_to_ui' returntype=\"xml\"><arguments>"
              "<number>10</number>"
              "<array>"
              "<property id=\"0\"><number>0</number></property>"
              "<property id=\"1\"><array>"
              "<property id=\"0\"><number>-7</number></property>"
              "<property id=\"1\"><number>0.250000</number></property>"
              "</array></property>"
              "<property id=\"2\"><string>KX1234</string></property>"
              "</array>"
              "</arguments></invoke>");
}

TEST(UiReplyTest, MarkupInTextCannotLeaveItsElement) {
    // The whole injected closing tag and ampersand must stay escaped inside one string element.
    const std::string text = BuildReplyToUi(10, {UiReplyValue("a</string><number>1</number>&")});
    EXPECT_NE(text.find("<string>a&lt;/string&gt;&lt;number&gt;1&lt;/number&gt;&amp;</string>"), std::string::npos)
        << text;
}

TEST(UiReplyTest, IndicesCountPastNine) {
    UiReplyValues values;
    // Eleven values make the last index 10, the first id with two digits.
    for (std::int32_t i = 0; i < 11; ++i) {
        values.emplace_back(i);
    }
    const std::string text = BuildReplyToUi(1, values);
    // Anchoring on "</array>" also proves property 10 is the final element.
    EXPECT_NE(text.find("<property id=\"10\"><number>10</number></property></array>"), std::string::npos) << text;
}

}  // namespace
}  // namespace KX_MT_Service
