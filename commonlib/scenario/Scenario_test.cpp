/*
 * Checks the scenario text format and its playback. ParseScenario must fill frames, touches and
 * faults from key=value lines given in any key order. It must reject each malformed line with its
 * line number and reason, quoting the offending text with control characters escaped and long
 * words cut. Scenario::DiscsAt must move each touch in a straight line over its time window,
 * shifted by its cue and wrapped by repeatMs, and FaultsOf must keep faults per frame in file
 * order. LoadScenarioFile and DemoScenario are checked last. Each test builds a fresh Scenario and
 * error string, except where reparsing into the same one is the point.
 */
#include "commonlib/scenario/Scenario.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

const char* const kGood =
    "# two frames\n"
    "\n"
    "frame ABC123456789 firmware=0x250 leds=120,80 size_mm=900,600 axes=3,5 offset=2,-3 rate=120\n"
    "frame OLD1 firmware=0123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=100  # trailing comment\n"
    "touch ABC123456789 start=100 end=1100 from=0,32768 to=32768,0 diameter_mm=12.5\n";

TEST(ScenarioTest, ParsesFramesAndTouches) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(kGood, s, error)) << error;
    ASSERT_EQ(s.frames.size(), 2u);
    const SimFrameConfig& f = s.frames[0];
    EXPECT_EQ(f.serial, "ABC123456789");
    EXPECT_EQ(f.firmware, 0x250);
    EXPECT_EQ(f.ledsX, 120);
    EXPECT_EQ(f.ledsY, 80);
    EXPECT_EQ(f.widthMm, 900);
    EXPECT_EQ(f.heightMm, 600);
    EXPECT_EQ(f.axesX, 3);
    EXPECT_EQ(f.axesY, 5);
    EXPECT_EQ(f.offsetX, 2);
    EXPECT_EQ(f.offsetY, -3);
    EXPECT_EQ(f.rate, 120u);
    EXPECT_EQ(s.frames[1].firmware, 0x123);
    // With no revision= key the optional stays empty, so the frame's string holds the serial
    // alone.
    EXPECT_FALSE(f.revision);
    ASSERT_EQ(s.touches.size(), 1u);
    EXPECT_DOUBLE_EQ(s.touches[0].diameterMm, 12.5);
    // Nothing in kGood sets repeatMs, so it stays 0 and the scenario plays once.
    EXPECT_EQ(s.repeatMs, 0u);
}

TEST(ScenarioTest, FramesMayArriveAndLeaveLaterAndNameTheirRevision) {
    Scenario s;
    std::string error;
    // Keys may come in any order: GONE1 gives leave= before rate=, and a frame without arrive=
    // starts at 0.
    ASSERT_TRUE(ParseScenario("frame LATE1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 "
                              "arrive=2000 leave=6000\n"
                              "frame GONE1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 leave=10 "
                              "rate=100\n",
                              s, error))
        << error;
    EXPECT_EQ(s.frames[0].arriveMs, 2000u);
    EXPECT_EQ(s.frames[0].leaveMs, 6000u);
    EXPECT_EQ(s.frames[1].arriveMs, 0u);
    EXPECT_EQ(s.frames[1].leaveMs, 10u);
    // Parsing into the same Scenario again replaces its frames. frames[0] is now REV1, and after
    // the reparse of kGood below it is ABC123456789 with arrive 0 and no leave time.
    ASSERT_TRUE(ParseScenario("frame REV1 firmware=250 revision=0x0221 leds=100,80 size_mm=800,600 axes=3,3 "
                              "offset=2,2 rate=100\n",
                              s, error))
        << error;
    EXPECT_EQ(s.frames[0].revision, 0x0221);
    ASSERT_TRUE(ParseScenario(kGood, s, error));
    EXPECT_EQ(s.frames[0].arriveMs, 0u);
    EXPECT_FALSE(s.frames[0].leaveMs);
}

TEST(ScenarioTest, TouchesMoveInAStraightLineBetweenTheirTimes) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(kGood, s, error));
    // A touch is down from its start, inclusive, to its end, exclusive: 99 and 1100 are empty and
    // 100 is its first moment. OLD1 has no touches at all.
    EXPECT_TRUE(s.DiscsAt("ABC123456789", 99).empty());
    EXPECT_TRUE(s.DiscsAt("ABC123456789", 1100).empty());
    EXPECT_TRUE(s.DiscsAt("OLD1", 500).empty());
    const auto start = s.DiscsAt("ABC123456789", 100);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_DOUBLE_EQ(start[0].x, 0);
    EXPECT_DOUBLE_EQ(start[0].y, 32768);
    // At 600 ms the touch is (600-100)/(1100-100), half way from (0,32768) to (32768,0), so each
    // coordinate is 16384.
    const auto middle = s.DiscsAt("ABC123456789", 600);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_DOUBLE_EQ(middle[0].x, 16384);
    EXPECT_DOUBLE_EQ(middle[0].y, 16384);
    // With repeatMs 1000, 1600 ms wraps to 600 ms, which falls inside the touch's window.
    s.repeatMs = 1000;
    EXPECT_EQ(s.DiscsAt("ABC123456789", 1600).size(), 1u);
}

// A touch after a cue keeps its times, counted from the moment its cue file
// was found; until then it is not there.
TEST(ScenarioTest, ATouchAfterACueCountsItsTimesFromWhenTheCueWasFound) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario("frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n"
                              "touch F1 start=100 end=1100 from=0,32768 to=32768,0 diameter_mm=5 after=/run/cue\n"
                              "touch F1 start=0 end=9000 from=100,100 to=100,100 diameter_mm=5\n",
                              s, error))
        << error;
    EXPECT_EQ(s.touches[0].cue, "/run/cue");
    EXPECT_EQ(s.touches[1].cue, "");
    // With no cues found the cued touch is absent, and a cue found for another path does not wake
    // it either.
    EXPECT_EQ(s.DiscsAt("F1", 600).size(), 1u) << "only the touch without a cue";
    EXPECT_EQ(s.DiscsAt("F1", 600, {{"/other", 0}}).size(), 1u);
    // The cue was found at 2000 ms, so the cued touch runs from 2100 to 3100. At 2099 only the
    // uncued touch is down, and at 3100 the cued one is up again.
    const SimCues cues = {{"/run/cue", 2000}};
    EXPECT_EQ(s.DiscsAt("F1", 2099, cues).size(), 1u);
    const auto down = s.DiscsAt("F1", 2100, cues);
    // Discs come in touch order, so down[0] is the cued touch at its from point.
    ASSERT_EQ(down.size(), 2u);
    EXPECT_DOUBLE_EQ(down[0].x, 0);
    EXPECT_DOUBLE_EQ(down[0].y, 32768);
    const auto middle = s.DiscsAt("F1", 2600, cues);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_DOUBLE_EQ(middle[0].x, 16384);
    EXPECT_EQ(s.DiscsAt("F1", 3100, cues).size(), 1u) << "up at its end";
}

TEST(ScenarioTest, RejectsMalformedLinesWithTheirNumberAndReason) {
    const std::string frame = "frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n";
    // Fault lines need a frame that sends light frames. Firmware 410 gives one, while F3 below,
    // with firmware 0140, does not.
    const std::string light = "frame F1 firmware=410 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"# nothing\n", "the scenario has no frame line"},
        {"box F1\n", "line 1: unknown line kind \"box\""},
        {"frame\n", "line 1: missing serial"},
        {"frame TOOLONGSERIAL1 firmware=150 leds=1,1 size_mm=1,1 axes=1,1 offset=0,0 rate=1\n", "line 1: serial longer"},
        {"frame A/B firmware=150\n", "line 1: serial may hold only"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2\n", "line 1: missing rate="},
        {"frame F1 firmware=xyz leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n", "firmware is not a number"},
        {"frame F1 firmware=150 leds=100 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n", "leds needs two values"},
        {"frame F1 firmware=150 leds=0,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n", "leds out of range"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=33,3 offset=2,2 rate=100\n", "axes out of range"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 rate=5\n", "given twice"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 colour=red\n",
         "unknown key \"colour\""},
        {"frame F1 firmware=150 leds=10,80 size_mm=800,600 axes=31,3 offset=1,2 rate=100\n", "offset too large"},
        {"frame F1 firmware=120 leds=100,80 size_mm=800,600 axes=3,1 offset=2,0 rate=100\n",
         "firmware below 130 reports one axis per side"},
        // Model 0x07's beams slant both ways from the middle: twice the offset.
        {"frame F1 firmware=0705 leds=100,40 size_mm=800,600 axes=3,3 offset=2,20 rate=100\n",
         "model 0x07: offset too large for its edge beams"},
        {"frame F1 firmware=0705 leds=31,80 size_mm=800,600 axes=3,3 offset=8,2 rate=100\n",
         "model 0x07: offset too large for its edge beams"},
        {frame + frame, "line 2: frame F1 given twice"},
        {frame + "touch F2 start=0 end=10 from=0,0 to=1,1 diameter_mm=5\n", "line 2: touch on unknown frame F2"},
        {frame + "touch F1 start=10 end=10 from=0,0 to=1,1 diameter_mm=5\n", "line 2: end must be after start"},
        {frame + "touch F1 start=0 end=10 from=0,40000 to=1,1 diameter_mm=5\n", "line 2: from out of range"},
        {frame + "\n# note\ntouch F1 start=0 end=10 from=0,0 to=1,1 diameter_mm=0\n", "line 4: diameter_mm out of range"},
        {frame + "touch F1 start=0 end=10 from=0,0 to=1,1,2 diameter_mm=5\n", "line 2: to needs two values"},
        {frame + "touch F1 start=0 end=10 from=0,0 to=1,1 diameter_mm=5 after=cue\n",
         "line 2: after is not an absolute path: \"cue\""},
        {frame + "fault F2 side=x led=1 end=emitter level=0\n", "line 2: fault on unknown frame F2"},
        {light + "fault F1 side=z led=1 end=emitter level=0\n", "line 2: side must be x|y: \"z\""},
        {light + "fault F1 side=y led=80 end=emitter level=0\n", "line 2: led out of range 0..79: 80"},
        {light + "fault F1 side=x led=1 end=middle level=0\n", "line 2: end must be emitter|receiver"},
        {light + "fault F1 side=x led=1 end=receiver level=256\n", "line 2: level out of range 0..255"},
        {light + "fault F1 side=x led=1 end=receiver\n", "line 2: missing level="},
        {"frame F3 firmware=0140 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n"
         "fault F3 side=x led=1 end=receiver level=0\n",
         "line 2: fault on frame F3, which sends no light frames"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 arrive=2000 leave=2000\n",
         "line 1: leave must come after arrive"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 leave=0\n",
         "line 1: leave out of range"},
        {"frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 arrive=2s\n",
         "line 1: arrive is not a number"},
        {"frame F1 firmware=250 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 revision=10000\n",
         "line 1: revision out of range 0..65535"},
        {"frame F1 firmware=250 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100 revision=2.1\n",
         "line 1: revision is not a number"},
    };
    // Every case parses into a fresh Scenario. revision=10000 fails its range, so its digits are
    // not read as decimal: as hex, 10000 is 0x10000, one past 65535.
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, s, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error << "\nwanted: " << c.error;
    }
}

// A complaint quotes the file's text, and a terminal prints it: its control
// bytes and the characters that turn a line come out escaped, and a long word
// cut, whichever field they stand in.
TEST(ScenarioTest, TheTextAComplaintQuotesIsEscapedAndCut) {
    const std::string frame = "frame F1 firmware=150 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100";
    const std::string light = "frame F1 firmware=410 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n";
    const std::string word(200, 'w');
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"\x1b]0;owned\x07\n", "line 1: unknown line kind \"\\x1B]0;owned\\x07\""},
        {"\x1b[2J\x1b[31mframe\n", "line 1: unknown line kind \"\\x1B[2J\\x1B[31mframe\""},
        {frame + " \x1b[8m\n", "line 1: expected key=value, got \"\\x1B[8m\""},
        {frame + " co\x08\x08lour=red\n", "line 1: unknown key \"co\\x08\\x08lour\""},
        {"frame F1 firmware=\x1b[1m leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n",
         "line 1: firmware is not a number: \"\\x1B[1m\""},
        {"frame F1 firmware=150 leds=1\x7f" "00 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n",
         "line 1: leds needs two values separated by a comma: \"1\\x7F00\""},
        {light + "fault F1 side=\xc2\x9b" "31m led=1 end=emitter level=0\n", "line 2: side must be x|y: \"\\u009B31m\""},
        {"\xe2\x80\xae" "frame\n", "line 1: unknown line kind \"\\u202Eframe\""},
        {word + "\n", "line 1: unknown line kind \"" + word.substr(0, 64) + "...(200 bytes)\""},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, s, error)) << c.text;
        // Unlike the previous test, the whole message is compared, so the escape forms and the cut
        // are exact.
        EXPECT_EQ(error, c.error);
    }
}

TEST(ScenarioTest, FaultsBelongToTheirFrame) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario("frame L1 firmware=0410 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n"
                              "frame L2 firmware=0410 leds=100,80 size_mm=800,600 axes=3,3 offset=2,2 rate=100\n"
                              "fault L1 side=x led=99 end=emitter level=0\n"
                              "fault L2 side=y led=0 end=receiver level=255\n"
                              "fault L1 level=14 end=receiver led=7 side=y\n",
                              s, error))
        << error;
    // Keys of a fault line may come in any order. FaultsOf returns a frame's faults in file order
    // and an empty list for a serial with none. led 99 is the last of L1's 100 X-side LEDs.
    const std::vector<SimFault> l1 = s.FaultsOf("L1");
    ASSERT_EQ(l1.size(), 2u);
    EXPECT_TRUE(l1[0].xSide);
    EXPECT_EQ(l1[0].led, 99);
    EXPECT_TRUE(l1[0].emitter);
    EXPECT_EQ(l1[0].level, 0);
    EXPECT_FALSE(l1[1].xSide);
    EXPECT_EQ(l1[1].led, 7);
    EXPECT_FALSE(l1[1].emitter);
    EXPECT_EQ(l1[1].level, 14);
    ASSERT_EQ(s.FaultsOf("L2").size(), 1u);
    EXPECT_EQ(s.FaultsOf("L2")[0].level, 255);
    EXPECT_TRUE(s.FaultsOf("L3").empty());
}

// The model 0x07 frame with 400 x 225 LEDs fits offset 8 on both sides. The second frame reuses
// the offset and Y-side LED count that model 0x07 rejects in
// RejectsMalformedLinesWithTheirNumberAndReason, and is taken.
TEST(ScenarioTest, Model07FramesWhoseEdgeBeamsFitAreTaken) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario("frame F1 firmware=0705 leds=400,225 size_mm=1040,585 axes=3,3 offset=8,8 rate=100\n",
                              s, error))
        << error;
    // The same offset on another light model's frame of the Y side's LED count.
    EXPECT_TRUE(ParseScenario("frame F1 firmware=0405 leds=100,40 size_mm=800,600 axes=3,3 offset=2,20 rate=100\n",
                              s, error))
        << error;
}

TEST(ScenarioTest, LoadsFilesAndHasADemo) {
    testing_support::TempDir dir;
    dir.WriteFile("s.txt", kGood);
    Scenario s;
    std::string error;
    ASSERT_TRUE(LoadScenarioFile(dir.str() + "s.txt", s, error)) << error;
    EXPECT_EQ(s.frames.size(), 2u);
    // A missing file fails with an error that names the open failure.
    EXPECT_FALSE(LoadScenarioFile(dir.str() + "missing.txt", s, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);

    const Scenario demo = DemoScenario();
    ASSERT_EQ(demo.frames.size(), 1u);
    // Three directions a side, so that two fingers leave no ghosts.
    EXPECT_EQ(demo.frames[0].axesX, 3);
    EXPECT_EQ(demo.frames[0].axesY, 3);
    EXPECT_EQ(demo.repeatMs, 10000u);
    // repeatMs 10000 wraps 15000 ms to 5000 ms, so both fingers are down at both times.
    EXPECT_EQ(demo.DiscsAt(demo.frames[0].serial, 5000).size(), 2u);
    EXPECT_EQ(demo.DiscsAt(demo.frames[0].serial, 15000).size(), 2u);
}

}  // namespace
}  // namespace KX_MT_Service
