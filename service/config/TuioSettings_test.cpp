/*
 * Tests the TUIO settings reader with gtest. It covers loading the tuio section from text and from
 * a temporary file, failing on a missing section or an unreadable source, and leaving an
 * incomplete server untouched. A final table runs touch data source elements. Each table case
 * starts from the same sentinel source, so any field the parser leaves alone shows up unchanged in
 * the expectation.
 */
#include "service/config/TuioSettings.h"

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"
#include "service/config/DefaultConfigText.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// Six servers, of which three are kept. The TCP one without a host, the one with port 70000 and
// the one without a port are dropped, while "sctp" is kept as kind 0.
const char* const kTuio = R"(<multitouch><tuio tuio_support="TRUE" flash_tuio_support="maybe">
    <server type="udp" host="127.0.0.1" port="3333" />
    <server type="TCP" host="0.0.0.0" port="3000" />
    <server type="tcp" port="3001" />
    <server type="sctp" host="h" port="1" />
    <server type="udp" host="h" port="70000" />
    <server type="udp" host="h" />
</tuio></multitouch>)";

TEST(TuioSettings, ReadsFlagsAndCompleteTargets) {
    // The same text is loaded once as XML text and once through a file path, so both source forms
    // must give the same result.
    for (bool fromFile : {false, true}) {
        testing_support::TempDir dir;
        dir.WriteFile("config.xml", kTuio);
        TuioOptions options;
        // Preset so the unreadable "maybe" can be seen to leave the value alone.
        options.flashTuioSupport = true;
        ASSERT_EQ(LoadTuioSettings(fromFile ? dir.str() + "config.xml" : kTuio, options), 0);
        EXPECT_TRUE(options.tuioSupport);
        EXPECT_TRUE(options.flashTuioSupport);
        // Kinds are 2 for udp and 1 for tcp, in document order.
        const std::vector<TuioTarget> expected{{2, "127.0.0.1", 3333}, {1, "0.0.0.0", 3000}, {0, "h", 1}};
        EXPECT_EQ(options.targets, expected);
    }
}

TEST(TuioSettings, MissingSectionOrSource) {
    LogCapture log;
    TuioOptions options;
    // The default config text has no tuio section, and it is the only case that reaches the logged
    // message; broken text and a missing file fail earlier, hence a count of 1.
    EXPECT_EQ(LoadTuioSettings(kDefaultConfigText, options), -1);
    EXPECT_EQ(LoadTuioSettings("<broken", options), -1);
    EXPECT_EQ(LoadTuioSettings("/no/such/config.xml", options), -1);
    // None of the three failures touches options.
    EXPECT_EQ(options, TuioOptions{});
    const std::string text = log.Text();
    EXPECT_EQ(LogCapture::Count(text, "not find the tuio node\n"), 1);
    EXPECT_FALSE(LogCapture::HasError(text, "not find the tuio node\n"));
}

TEST(TuioSettings, ParseTuioServerLeavesAnIncompleteTargetAlone) {
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<server type="udp" port="5" />)"), tinyxml2::XML_SUCCESS);
    // Host is missing, so the sentinel values must survive.
    TuioTarget target{7, "keep", 9};
    EXPECT_EQ(ParseTuioServer(*document.FirstChildElement(), target), -1);
    EXPECT_EQ(target, (TuioTarget{7, "keep", 9}));
}

TEST(TuioSettings, TouchDataSourceTable) {
    // Cases in order: no type gives -1; upper-case KORVEX reads its hardware; a zero width, a
    // missing serial and a negative width leave the size alone; the tuio source drops the client
    // without a host; wmtouch takes only its first client; an unknown type returns 0 with nothing
    // changed.
    const struct {
        const char* text;
        int result;
        TouchDataSource expected;
    } cases[] = {
        {R"(<touchdatasource><hardware serial="ir42" x="934" y="526" /></touchdatasource>)", -1,
         {9, {}, "old", 1, 2}},
        {R"(<touchdatasource type="KORVEX"><hardware serial="ir42" x="934" y="526" /></touchdatasource>)", 0,
         {0, {}, "ir42", 934, 526}},
        {R"(<touchdatasource type="korvex"><hardware serial="ir42" x="0" y="526" /></touchdatasource>)", 0,
         {0, {}, "old", 1, 2}},
        {R"(<touchdatasource type="korvex"><hardware x="5" y="5" /></touchdatasource>)", 0, {0, {}, "old", 1, 2}},
        {R"(<touchdatasource type="korvex"><hardware serial="n" x="-5" y="5" /></touchdatasource>)", 0,
         {0, {}, "old", 1, 2}},
        {R"(<touchdatasource type="tuio">
                <tuioclient type="udp" host="127.0.0.1" port="3333" />
                <tuioclient type="udp" port="3334" />
                <tuioclient type="tcp" host="h" port="3000" />
            </touchdatasource>)",
         0, {1, {{2, "127.0.0.1", 3333}, {1, "h", 3000}}, "old", 1, 2}},
        {R"(<touchdatasource type="wmtouch"><client type="udp" host="a" port="1" /><client type="udp" host="b" port="2" /></touchdatasource>)",
         0, {2, {{2, "a", 1}}, "old", 1, 2}},
        {R"(<touchdatasource type="mouse" />)", 0, {9, {}, "old", 1, 2}},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.text), tinyxml2::XML_SUCCESS);
        // Kind 9 and serial "old" match no parser output, so they mark fields the parser did not
        // touch.
        TouchDataSource source{9, {}, "old", 1, 2};
        // Streaming the text names the failing case.
        EXPECT_EQ(ParseTouchDataSource(*document.FirstChildElement(), source), c.result) << c.text;
        EXPECT_EQ(source, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace KX_MT_Service
