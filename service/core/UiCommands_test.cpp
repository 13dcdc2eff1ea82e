// "ui_command" requests of SDK user-interface clients, answered through the
// fake gesture window server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/display/FakeDisplayInfo.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/ServiceContext.h"
#include "service/core/testing/UiCommandFixture.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// Inserts a tuio section before the last closing tag of the default configuration, giving the
// host, ports and flags ReadOptions is expected to report.
std::string TuioConfigText() {
    std::string text = kDefaultConfigText;
    const std::string end = "</multitouch>";
    text.replace(text.rfind(end), end.size(),
                 "<tuio tuio_support=\"true\" flash_tuio_support=\"false\">"
                 "<server type=\"udp\" host=\"127.0.0.1\" port=\"3333\" />"
                 "<server type=\"tcp\" host=\"localhost\" port=\"3000\" /></tuio>\n" + end);
    return text;
}

class UiCommandTest : public core_testing::UiCommandFixture {
protected:
    // Each test starts a fresh context from this configuration.
    void SetUp() override { StartContext(TuioConfigText()); }
};

TEST_F(UiCommandTest, ReadOptionsListsTheSettingsFields) {
    // Status 0, then tuio 1, UDP host and port, flash 0, TCP port 3000, data 0, simulation 1, and
    // 0 for auto-scale, which is inverted and so means auto-scale is on.
    EXPECT_EQ(Run(6, {}), BuildReplyToUi(6, {0, 1, "127.0.0.1", 3333, 0, 3000, 0, 1, 0}));
}

TEST_F(UiCommandTest, WriteOptionsAppliesEightValuesAndRefusesLess) {
    // Refused writes must leave the configuration file byte-for-byte unchanged.
    const std::string before = dir_.ReadFile("config.xml");
    const UiArguments seven = {1, "10.0.0.9", 4000, 1, 3100, 1, 0};
    // Seven values are too few and are answered 1 without any kind check.
    EXPECT_EQ(Run(7, seven), BuildReplyToUi(7, {1}));
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);

    struct Bad {
        const char* what;
        UiArguments arguments;
    };
    const Bad bad[] = {
        {"host of 32 bytes", {1, std::string(32, 'h'), 4000, 1, 3100, 1, 0, 0}},
        {"port out of range", {1, "10.0.0.9", 70000, 1, 3100, 1, 0, 0}},
    };
    for (const Bad& b : bad) {
        // Both are of the right kinds: the long host is refused when it is set, and the port out
        // of range when the settings are applied.
        EXPECT_EQ(Run(7, b.arguments), BuildReplyToUi(7, {1})) << b.what;
    }
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);

    // A double is read truncated; the last value 0 means auto-scale on.
    EXPECT_EQ(Run(7, {1, "10.0.0.9", 4000.9, 1, 3100, 1, 0, 0}), BuildReplyToUi(7, {0}));
    // A simulation value of 0 turns the send-input executor off.
    EXPECT_FALSE(GetSendInputExecutor()->IsEnabled());
    EXPECT_EQ(context_->Settings().enable_auto_scale, 1);
    // The read-back shows the truncated port and the auto-scale flag inverted back to 0.
    EXPECT_EQ(Run(6, {}), BuildReplyToUi(6, {0, 1, "10.0.0.9", 4000, 1, 3100, 1, 0, 0}));
}

TEST_F(UiCommandTest, FinishCalibrationMapsTheMeasuredPointsInDisplayOrder) {
    // A portrait display turned 90 degrees; corner order 1 must put the measured points into slots
    // 2, 0, 3 and 1.
    display_.SetSingle(1080, 1920, 90);
    context_->UpdateCornerOrder(1);
    ASSERT_EQ(context_->CornerOrder(), (std::array<std::int32_t, 4>{2, 0, 3, 1}));

    const std::int32_t measured[4][2] = {{8000, 8300}, {24000, 8100}, {8100, 24800}, {24700, 24500}};
    // y as doubles, which are read truncated.
    const UiArguments points = {0,
                                0,
                                measured[0][0],
                                measured[0][1] + 0.75,
                                measured[1][0],
                                measured[1][1] + 0.75,
                                measured[2][0],
                                measured[2][1] + 0.75,
                                measured[3][0],
                                measured[3][1] + 0.75};
    // Kind 0, serial, single-screen layout and the ten-element points list, answered with success.
    EXPECT_EQ(Run(2, {0, "KX1", 0, points}), BuildReplyToUi(2, {0}));

    // The configuration is reloaded from disk so the stored matrix is the one checked.
    ASSERT_TRUE(GetGestureServerHost().Config().Load(configPath()));
    const CalibrationMatrix matrix = GetGestureServerHost().Config().UiCalibration();
    const ReferencePoints reference = DefaultReferencePoints();
    const std::array<std::size_t, 4> slot = {2, 0, 3, 1};
    for (std::size_t k = 0; k < 4; ++k) {
        double x = 0;
        double y = 0;
        // Each integer measured point must map to the reference corner of its slot within 0.01,
        // which holds only if the fractional parts were dropped.
        ASSERT_TRUE(ApplyMatrix(matrix, measured[k][0], measured[k][1], x, y));
        EXPECT_NEAR(x, reference[slot[k]].x, 0.01) << k;
        EXPECT_NEAR(y, reference[slot[k]].y, 0.01) << k;
    }
}

TEST_F(UiCommandTest, IncompleteOrForeignCalibrationArgumentsAreRefused) {
    const std::string before = dir_.ReadFile("config.xml");
    // Nine elements fail the count, `ten` is a well-formed square, and collinear points make the
    // mapping fail.
    const UiArguments nine = {0, 0, 1, 2, 3, 4, 5, 6, 7};
    const UiArguments ten = {0, 0, 8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};
    const UiArguments collinear = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
    struct Bad {
        const char* what;
        UiArguments arguments;
    };
    const Bad bad[] = {
        {"nothing", {}},
        {"serial and layout only", {0, "KX1"}},
        {"nine elements", {0, "KX1", 0, nine}},
        {"degenerate points", {0, "KX1", 0, collinear}},
        {"composite member without composite", {0, "KX1", 2, ten}},
        {"grid without device", {0, "KX1", 1, ten}},
        {"restore without screen", {1}},
        {"unknown kind", {3, "KX1", 0, ten}},
    };
    for (const Bad& b : bad) {
        // Every case gets a status of 1 and the configuration stays as it was.
        EXPECT_EQ(Run(2, b.arguments), BuildReplyToUi(2, {1})) << b.what;
    }
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
}

// A value a command reads that is of the wrong kind drops the request without
// a reply, as the server drops any request of the wrong kind; nothing changes.
TEST_F(UiCommandTest, ValuesOfTheWrongKindDropTheCommandWithoutAReply) {
    const std::string before = dir_.ReadFile("config.xml");
    const UiArguments ten = {0, 0, 8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};
    UiArguments pointAsText = ten;
    pointAsText[5] = "8192";
    UiArguments nestedPoint = ten;
    nestedPoint[2] = UiArguments{8192};
    // Replaces the column of a second cell with text, so the grid path's cell check must catch it.
    UiArguments cellWithText = {0, 0, 8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};
    cellWithText[1] = "0";
    const struct {
        const char* what;
        std::int32_t command;
        UiArguments arguments;
    } cases[] = {
        {"a number for the serial", 1, {5}},
        {"a list for the serial", 4, {UiArguments{"KX1"}}},
        {"a number for the serial to ask about", 8, {5}},
        {"a number for the serial to mark", 9, {5}},
        {"a text for the kind", 2, {"0", "KX1", 0, ten}},
        {"a number for the serial", 2, {0, 5, 0, ten}},
        {"a text for the layout", 2, {0, "KX1", "0", ten}},
        {"a number for the points", 2, {0, "KX1", 0, 5}},
        {"a point as text", 2, {0, "KX1", 0, pointAsText}},
        {"a nested list for a point", 2, {0, "KX1", 0, nestedPoint}},
        {"a cell's column as text", 2, {0, "KX1", 1, ten, cellWithText}},
        {"a cell that is a number", 2, {0, "KX1", 1, ten, 7}},
        {"a text for a port", 7, {1, "10.0.0.9", "4000", 1, 3100, 1, 0, 0}},
        {"a number for the host", 7, {1, 10, 4000, 1, 3100, 1, 0, 0}},
        {"a list for an option", 7, {1, "10.0.0.9", 4000, 1, 3100, 1, UiArguments{0}, 0}},
    };
    for (const auto& c : cases) {
        // An empty string means no reply was sent.
        EXPECT_EQ(Run(c.command, c.arguments), "") << c.command << ": " << c.what;
    }
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
    // Values it does not read are not looked at.
    EXPECT_EQ(Run(4, {"KX1", UiArguments{}, 2.5}), BuildReplyToUi(4, {1, "KX1"}));
    EXPECT_EQ(Run(5, {"x"}), BuildReplyToUi(5, {0}));
}

TEST_F(UiCommandTest, DeviceCommandsAnswerInTheirForms) {
    display_.SetSingle(1920, 1080, 180);
    // Begin without a serial gets an empty reply, and with one it fails with no device yet still
    // reports rotation 2 for the 180-degree display.
    EXPECT_EQ(Run(1, {}), BuildReplyToUi(1, {}));
    EXPECT_EQ(Run(1, {"KX1"}), BuildReplyToUi(1, {1, 2}));
    // With no device, the info request, rescale and begin fail, while reset succeeds because it
    // has nothing to calibrate.
    EXPECT_EQ(Run(3, {}), BuildReplyToUi(3, {1}));
    EXPECT_EQ(Run(4, {}), BuildReplyToUi(4, {1}));
    EXPECT_EQ(Run(4, {"KX1"}), BuildReplyToUi(4, {1, "KX1"}));
    EXPECT_EQ(Run(5, {}), BuildReplyToUi(5, {0}));
    // Device markers are not kept: every device reads as rescaled.
    EXPECT_EQ(Run(8, {}), BuildReplyToUi(8, {1}));
    // Only a request with a serial reaches the store: the query answers 0 and marking succeeds.
    EXPECT_EQ(Run(8, {"KX1"}), BuildReplyToUi(8, {0}));
    EXPECT_EQ(Run(9, {}), BuildReplyToUi(9, {1}));
    EXPECT_EQ(Run(9, {"KX1"}), BuildReplyToUi(9, {0}));
    // Command numbers outside the known range are dropped without a reply.
    EXPECT_EQ(Run(0, {"KX1"}), "");
    EXPECT_EQ(Run(10, {}), "");
}

}  // namespace
}  // namespace KX_MT_Service
