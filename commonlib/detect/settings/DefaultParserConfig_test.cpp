/*
 * Parses the built-in configuration with tinyxml2 and pins its shape: one parser element under the
 * multitouch root, its sixteen sections in a fixed order and its attributes as written. An edit to
 * the text that drops, adds or reorders an entry fails here.
 */
#include "commonlib/detect/settings/DefaultParserConfig.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

TEST(DefaultParserConfigTest, OneParserElementWithItsChildrenInOrder) {
    tinyxml2::XMLDocument document;
    const std::string& text = GetDefaultParserConfigXml();
    ASSERT_EQ(document.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
    // Both calls must return the one static string, not a fresh copy.
    EXPECT_EQ(&text, &GetDefaultParserConfigXml());

    const tinyxml2::XMLElement* root = document.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "multitouch");
    const tinyxml2::XMLElement* parser = root->FirstChildElement();
    ASSERT_NE(parser, nullptr);
    EXPECT_STREQ(parser->Name(), "parser");
    // No second element may follow parser under the root.
    EXPECT_EQ(parser->NextSiblingElement(), nullptr);

    std::vector<std::string> names;
    for (const tinyxml2::XMLElement* child = parser->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        names.emplace_back(child->Name());
    }
    const std::vector<std::string> expected = {
        "resolution", "blob_check", "blob_confirm", "margin", "finger", "single_point_optimize", "tracker",
        "two_points_optimize", "parse_with_main_axis", "optimize_edge_reflection", "palm_rejector",
        "axis_ignorer", "smooth", "merge_broken_blobs", "anti_jitter", "idle_state",
    };
    EXPECT_EQ(names, expected);

    std::vector<std::string> attributes;
    for (const tinyxml2::XMLAttribute* a = parser->FirstAttribute(); a != nullptr; a = a->Next()) {
        attributes.push_back(std::string(a->Name()) + "=" + a->Value());
    }
    const std::vector<std::string> expectedAttributes = {
        "smooth=true", "up_wait_frame_count=0", "reverse=none", "orientation=landscape", "auto_scale=true",
        "average_environment_light=false", "default_fps=0", "interpolate_count=1",
    };
    // tinyxml2 keeps attributes in document order, so this also pins their order.
    EXPECT_EQ(attributes, expectedAttributes);
}

}  // namespace
}  // namespace KX_MT_Service
