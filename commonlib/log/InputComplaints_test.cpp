/*
 * Tests feed InputComplaints through a collecting sink and a fake clock, moving time forward by
 * hand across the 1000 ms period. They check which lines are written, the repeat counts added to
 * later lines and to Flush output, the escaping and bound of OneLine, and the default route into
 * the service log.
 */
#include "commonlib/log/InputComplaints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "platform/clock/FakeClock.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

struct Collected {
    platform::FakeClock clock;
    std::vector<std::string> lines;
    // Members are built in declaration order, so the clock exists before complaints takes a
    // reference to it.
    InputComplaints complaints{[this](const std::string& line) { lines.push_back(line); }, clock};
};

TEST(InputComplaintsTest, EachKindOnceAPeriodWithTheCountLeftOut) {
    Collected c;
    for (int peer = 0; peer < 50; ++peer) c.complaints.Report("junk", "junk from peer %d", peer);
    c.complaints.Report("refusal", "refused peer %d", 7);
    // At 999 ms the period is not over, so peer 50 is only counted, making 50 held back with peers
    // 1 to 49. At 1000 ms peer 51 is written with that count.
    c.clock.AdvanceMs(999);
    c.complaints.Report("junk", "junk from peer %d", 50);
    c.clock.AdvanceMs(1);
    c.complaints.Report("junk", "junk from peer %d", 51);
    c.complaints.Report("junk", "junk from peer %d", 52);
    c.clock.AdvanceMs(1000);
    // OneLine strips the format's trailing line end, so the line does not end twice.
    c.complaints.Report("junk", "junk from peer %d\n", 53);
    const std::vector<std::string> expected = {
        "junk from peer 0\n",
        "refused peer 7\n",
        "junk from peer 51 (50 like it not logged)\n",
        "junk from peer 53 (1 like it not logged)\n",
    };
    EXPECT_EQ(c.lines, expected);
    c.complaints.Reset();
    c.complaints.Report("junk", "after a reset");
    EXPECT_EQ(c.lines.back(), "after a reset\n");
}

TEST(InputComplaintsTest, RepeatsLeftOutAfterTheLastLineAreToldOnceTheirPeriodIsOver) {
    Collected c;
    for (int peer = 0; peer < 50; ++peer) c.complaints.Report("junk", "junk from peer %d", peer);
    c.complaints.Report("refusal", "refused peer %d", 7);
    // Within the period Flush writes nothing. After it, the first call tells junk's 49 repeats and
    // the second finds nothing left; refusal had no repeats to tell.
    c.complaints.Flush();
    EXPECT_EQ(c.lines.size(), 2u) << "nothing is due within the period";
    c.clock.AdvanceMs(1000);
    c.complaints.Flush();
    c.complaints.Flush();
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[2], "junk from peer 0 (49 like it not logged)\n");
    // The count told, a new repeat waits a period again; the end tells what is left.
    c.complaints.Report("junk", "junk from peer %d", 50);
    EXPECT_EQ(c.lines.size(), 3u);
    std::vector<std::string> told;
    {
        // Destroying ending runs Flush(true), which tells the two repeats at once without waiting
        // for the period.
        InputComplaints ending([&](const std::string& line) { told.push_back(line); }, c.clock);
        ending.Report("refusal", "refused peer %d", 1);
        ending.Report("refusal", "refused peer %d", 2);
        ending.Report("refusal", "refused peer %d", 3);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"refused peer 1\n", "refused peer 1 (2 like it not logged)\n"}));
}

TEST(InputComplaintsTest, TheWholeLineIsEscapedAndBounded) {
    struct Case {
        std::string text;
        std::string line;
    };
    // A line end inside the text is escaped, so a peer cannot start a forged entry. Only trailing
    // line ends are stripped, so "\n\n" leaves just the final one. A backslash escape already in
    // the text passes unchanged.
    const Case cases[] = {
        {"plain", "plain\n"},
        {"peer said:x\n[1]:[ERROR]:[1]: forged\n", "peer said:x\\n[1]:[ERROR]:[1]: forged\n"},
        {"bell\a esc\x1b[31m", "bell\\x07 esc\\x1B[31m\n"},
        {"\n\n", "\n"},
        {"already escaped \\x07 stays", "already escaped \\x07 stays\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(InputComplaints::OneLine(c.text), c.line) << c.line;

    Collected c;
    // A megabyte of carriage returns escapes to two bytes each. The cut keeps only whole escapes
    // and ends in "..." before the line end.
    c.complaints.Report("flood", "%s", std::string(1 << 20, '\r').c_str());
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_LE(c.lines[0].size(), InputComplaints::kLineLimit + 1);
    EXPECT_EQ(c.lines[0].find('\r'), std::string::npos);
    EXPECT_EQ(c.lines[0].find('\n'), c.lines[0].size() - 1);
    EXPECT_EQ(c.lines[0].substr(c.lines[0].size() - 6), "\\r...\n") << "no escape is split";
}

TEST(InputComplaintsTest, APeersTextKeepsItsFirst1024BytesWholeAndItsOwnLength) {
    // Control bytes and separators escape to several times their length; the
    // line still holds all 1024 bytes of them, and the length told is the peer's.
    std::string peer;
    while (peer.size() < 3000) peer += "\x01\xe2\x80\xa8\xc2\x85";
    Collected c;
    // OutsideText escapes and cuts the peer text and records its length; the 8 KiB line bound then
    // leaves it whole.
    c.complaints.Report("invalid", " invalid request:%s\n", OutsideText(peer).c_str());
    ASSERT_EQ(c.lines.size(), 1u);
    const std::string line = c.lines[0];
    EXPECT_EQ(line, " invalid request:" + OutsideText(peer) + "\n");
    EXPECT_NE(line.find("...(3000 bytes)\n"), std::string::npos) << line.substr(line.size() - 40);
    EXPECT_EQ(line.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(line.find("\xc2\x85"), std::string::npos);
    // Its repeat, told later, is cut shorter but between escapes.
    c.complaints.Report("invalid", " invalid request:%s\n", OutsideText(peer).c_str());
    c.clock.AdvanceMs(1000);
    c.complaints.Flush();
    ASSERT_EQ(c.lines.size(), 2u);
    const std::string repeat = c.lines[1];
    const std::size_t mark = repeat.find("... (1 like it not logged)\n");
    ASSERT_NE(mark, std::string::npos) << repeat;
    EXPECT_EQ(line.compare(0, mark, repeat, 0, mark), 0) << "the repeat is the line's beginning";
    const std::string before = repeat.substr(0, mark);
    // The last backslash before the cut must begin one of the three complete escapes that the
    // peer's bytes produce.
    const std::size_t last = before.rfind('\\');
    EXPECT_TRUE(before.substr(last) == "\\x01" || before.substr(last) == "\\u2028" || before.substr(last) == "\\u0085")
        << before.substr(last);
}

TEST(InputComplaintsTest, TheServiceLogGetsThemAsErrorsAndNothingWhileOff) {
    platform::FakeClock clock;
    // The default constructor borrows the service log's clock, so the fake is installed first and
    // removed at the end.
    GetErrorLog().SetClock(&clock);
    InputComplaints complaints;
    complaints.Report("invalid", " invalid request:%d\n", 1);  // log off: neither written nor counted
    {
        testing_support::LogCapture log;
        // While the capture lives the log is on: the first of ten reports is written and nine are
        // counted, and the report after the period carries that count.
        for (int i = 0; i < 10; ++i) complaints.Report("invalid", " invalid request:%d\n", 7);
        clock.AdvanceMs(1000);
        complaints.Report("invalid", " invalid request:%d\n", 7);
        const std::string text = log.Text();
        EXPECT_EQ(log.Count(text, "invalid request:"), 2) << text;
        EXPECT_TRUE(log.HasError(text, " invalid request:7 (9 like it not logged)\n")) << text;
    }
    GetErrorLog().SetClock(nullptr);
}

}  // namespace
}  // namespace KX_MT_Service
