/*
 * Tests the group reader on literal XML: the order and fields of the operations, how a group
 * without a name or a failing operation ends parsing, and that the reader plugs into
 * ParseServerOptions through ServerOptionsReaders.groups.
 */
#include "service/gesture/translator/TranslatorGroupReader.h"

#include <gtest/gtest.h>

#include "service/gesture/vocabulary/GestureVocabulary.h"

namespace KX_MT_Service {
namespace {

class TranslatorGroupReaderTest : public ::testing::Test {
protected:
    int Read(const std::string& xml, GestureActionList& entries) {
        // A failed parse is only reported, so the group call still runs. document_ is reused, and
        // each Parse replaces its earlier content.
        EXPECT_EQ(document_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        return reader_.ParseGestureGroup(*document_.FirstChildElement(), entries);
    }

    tinyxml2::XMLDocument document_;
    TranslatorGroupReader reader_;
};

TEST_F(TranslatorGroupReaderTest, ReadsOperationsInOrder) {
    GestureActionList entries;
    ASSERT_EQ(Read(R"(<gesture name="singlepoint">
        <operation name="click" max_continuous_count="3">
          <input type="mouse" flag="leftdown|leftup" code="" extra="top"/>
          <input type="mouse" flag="wheel" code="-1.5"/>
        </operation>
        <operation name="clicks"/>
        <operation name="down"/>
      </gesture>)",
                   entries),
              0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->code, GestureCodeFromName("click"));
    EXPECT_EQ(entries[0]->max_continuous_count, 3);
    ASSERT_EQ(entries[0]->actions.size(), 2u);
    // Only the second input, the wheel one, is checked, against the flag bits ParseInputAction
    // gives for `wheel`.
    EXPECT_EQ(entries[0]->actions[1].mouse.flags, 2048);
    // `clicks` is outside the vocabulary, so its code is -1, yet the operation is still accepted.
    EXPECT_EQ(entries[1]->code, -1);
    // With no max_continuous_count the count stays 0, and with no `input` children the action list
    // is empty.
    EXPECT_EQ(entries[2]->code, 1);
    EXPECT_EQ(entries[2]->max_continuous_count, 0);
    EXPECT_TRUE(entries[2]->actions.empty());
}

TEST_F(TranslatorGroupReaderTest, FailuresStopTheGroup) {
    // Three failures: a group without a name, a nameless operation after a good one, and a key
    // input that the action parser refuses after a good operation.
    const char* const failing[] = {
        R"(<gesture><operation name="down"/></gesture>)",
        R"(<gesture name="common"><operation name="down"/><operation/></gesture>)",
        R"(<gesture name="common"><operation name="down"/><operation name="up"><input type="key" flag="Down" code="a"/></operation></gesture>)",
    };
    for (const char* xml : failing) {
        GestureActionList entries;
        EXPECT_EQ(Read(xml, entries), -1) << xml;
        // At most the one good operation before the failure may already be in the list.
        EXPECT_LE(entries.size(), 1u) << xml;
    }
}

TEST_F(TranslatorGroupReaderTest, FeedsTheTranslatorReader) {
    ServerOptions options;
    const std::string xml = R"(<config><server socket_port="0"><translator name="Default">
        <gesture name="rotate"><operation name="down"><input type="mouse" flag="wheel" code="1"/></operation></gesture>
        <gesture name="other"><operation name="up"/></gesture>
      </translator></server></config>)";
    ServerOptionsReaders readers;
    readers.groups = &reader_;
    ASSERT_EQ(ParseServerOptions(options, xml, readers), 0);
    // The XML names the translator `Default`, but the test looks it up as `default`, so it relies
    // on ParseServerOptions storing the name lower-cased.
    const TranslatorConfig& config = options.translators.translators.at("default");
    // Both groups land in the same table in document order, whatever their names.
    ASSERT_EQ(config.entries.size(), 2u);
    EXPECT_EQ(config.entries[0]->code, 1);
    EXPECT_EQ(config.entries[1]->code, GestureCodeFromName("up"));
}

}  // namespace
}  // namespace KX_MT_Service
