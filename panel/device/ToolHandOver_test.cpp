/*
 * Drives ToolHandOver against a real MessageDispatcher with three recording listeners: main_ plays
 * the main window, tool_ the requester and other_ a second tool. The Links callbacks are lambdas
 * that record each close or open as a string such as "CloseUSB KX0001 2", and a serial counts as a
 * composite member when it starts with 'C'. Replies and closed notices are read from what tool_
 * received.
 */
#include "panel/device/ToolHandOver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

struct Listener : IMessageListener {
    std::vector<BusMessage> received;
    void onMessage(const BusMessage& message) override { received.push_back(message); }
};

class ToolHandOverTest : public ::testing::Test {
protected:
    // Only tool_ and other_ are added to the bus; main_ is never added, so messages the hand-over
    // sends are seen at the tools.
    ToolHandOverTest() {
        bus_.AddListener(&tool_);
        bus_.AddListener(&other_);
    }
    ~ToolHandOverTest() override {
        bus_.RemoveListener(&tool_);
        bus_.RemoveListener(&other_);
    }

    // A request from tool_ with reason 2; the const_cast lets a const helper name tool_ as sender.
    BusMessage Request(const std::u16string& serial) const {
        return {bus_.GetMessageId(kMsgRequestOpenDevice), const_cast<Listener*>(&tool_), nullptr,
                {serial, std::int32_t{2}}};
    }
    // The id is taken and released right away, so the fixture keeps no hold of its own on the
    // name.
    BusMessage FromTool(const char* name, IMessageListener* sender, std::vector<BusArgument> arguments) {
        const std::int32_t id = bus_.GetMessageId(name);
        bus_.ReleaseMessageId(name);
        return {id, sender, nullptr, std::move(arguments)};
    }
    // The code of the reply the requester got last.
    std::int32_t LastCode() const {
        // Scans newest first, so the latest reply wins; -1 means no reply arrived.
        for (auto it = tool_.received.rbegin(); it != tool_.received.rend(); ++it) {
            if (it->id == replyId_) return std::get<std::int32_t>(it->arguments[1]);
        }
        return -1;
    }
    std::vector<std::pair<std::u16string, std::int32_t>> Closed(const Listener& who) const {
        std::vector<std::pair<std::u16string, std::int32_t>> out;
        for (const BusMessage& m : who.received) {
            if (m.id == closedId_) {
                // Closed notices carry the serial at argument 0 and the reason at argument 1.
                out.emplace_back(std::get<std::u16string>(m.arguments[0]), std::get<std::int32_t>(m.arguments[1]));
            }
        }
        return out;
    }

    // Mutable so that the const Request helper can call GetMessageId.
    mutable MessageDispatcher bus_;
    Listener main_;
    Listener tool_;
    Listener other_;
    std::u16string single_ = u"KX0001";
    bool membersOpen_ = false;
    std::vector<std::string> calls_;
    // Declared after bus_ and the listeners it references, so it is built after them; replyId_ and
    // closedId_ below are fetched after it has taken the ids.
    ToolHandOver handOver_{{bus_, main_, [this] { return single_; }, [this] { return membersOpen_; },
                            [](const std::u16string& serial) { return serial.rfind(u"C", 0) == 0; },
                            [this](const std::u16string& s, std::int32_t r) {
                                // Each char16_t is narrowed to char, which keeps the ASCII serials
                                // used here readable.
                                calls_.push_back("CloseUSB " + std::string(s.begin(), s.end()) + " " +
                                                 std::to_string(r));
                            },
                            [this](const std::u16string& s, std::int32_t r) {
                                calls_.push_back("CloseComposite " + std::string(s.begin(), s.end()) + " " +
                                                 std::to_string(r));
                            },
                            [this](const std::u16string& s, std::int32_t r) {
                                calls_.push_back("open " + std::string(s.begin(), s.end()) + " " + std::to_string(r));
                            },
                            [] { return std::array<std::int32_t, 3>{1, 0, 120}; }}};
    std::int32_t replyId_ = bus_.GetMessageId(kMsgReplyOfRequestOpenDevice);
    std::int32_t closedId_ = bus_.GetMessageId(kMsgDeviceClosed);
};

TEST_F(ToolHandOverTest, TheRequestIsAnsweredToTheRequesterOnlyWithTheScreenOptions) {
    // The lower-case serial must still match the service's KX0001.
    ASSERT_TRUE(handOver_.Handle(Request(u"kx0001")));
    ASSERT_EQ(tool_.received.size(), 1u);
    EXPECT_TRUE(other_.received.empty());
    const BusMessage& reply = tool_.received[0];
    EXPECT_EQ(reply.id, replyId_);
    EXPECT_EQ(reply.sender, &main_);
    EXPECT_EQ(reply.arguments, (std::vector<BusArgument>{std::u16string(u"kx0001"), std::int32_t{2}, std::int32_t{1},
                                                         std::int32_t{0}, std::int32_t{120}}));
    EXPECT_EQ(calls_, std::vector<std::string>{"CloseUSB KX0001 2"}) << "the service's serial, matched ignoring case";
}

TEST_F(ToolHandOverTest, TheCodesFollowWhoRunsOrHoldsTheFrame) {
    struct Case {
        const char* what;
        std::u16string single;
        bool membersOpen;
        std::u16string serial;
        const IMessageListener* holder;
        std::int32_t code;
        std::vector<std::string> calls;
        std::size_t closedAtOnce;
    };
    // closedAtOnce counts closed notices posted straight away. Example: KX0003 held by main_ while
    // KX0001 runs gives code 2, no close call, since KX0003 is not the single serial, and one
    // immediate notice.
    const std::vector<Case> cases = {
        {"free frame", u"", false, u"KX0002", nullptr, 0, {}, 0},
        {"single frame of the service", u"KX0001", false, u"KX0001", nullptr, 2, {"CloseUSB KX0001 2"}, 0},
        {"open composite member", u"", true, u"C7", nullptr, 2, {"CloseComposite C7 2"}, 0},
        {"held by the main window, not running", u"", false, u"KX0003", &main_, 2, {}, 1},
        {"held by the main window, another frame running", u"KX0001", false, u"KX0003", &main_, 2, {}, 1},
        {"held by another tool", u"", false, u"KX0004", &other_, 1, {}, 0},
        {"member name without open members", u"", false, u"C7", nullptr, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        tool_.received.clear();
        single_ = c.single;
        membersOpen_ = c.membersOpen;
        // Holds persist from case to case, but each held case uses its own serial, so no earlier
        // hold leaks into a later case.
        if (c.holder != nullptr) handOver_.SetHolder(c.serial, c.holder);
        handOver_.Handle(Request(c.serial));
        EXPECT_EQ(LastCode(), c.code);
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(Closed(tool_).size(), c.closedAtOnce);
    }
}

TEST_F(ToolHandOverTest, ClosesOfTheServiceTellTheBusOrAskForAReopen) {
    handOver_.SetHolder(u"KX0001", &main_);
    EXPECT_TRUE(handOver_.OnServiceClosed(u"KX0001", 1));
    // With no entry, holder is null, which counts as free to reopen.
    EXPECT_TRUE(handOver_.OnServiceClosed(u"KX0009", 1)) << "a frame nobody holds reopens";
    // Reason 0 neither reopens nor posts a notice.
    EXPECT_FALSE(handOver_.OnServiceClosed(u"KX0001", 0));
    for (std::int32_t reason : {2, 3, 4}) EXPECT_FALSE(handOver_.OnServiceClosed(u"KX0001", reason));
    // Only reasons 2 to 4 reached the bus, in call order.
    EXPECT_EQ(Closed(tool_), (std::vector<std::pair<std::u16string, std::int32_t>>{
                                 {u"KX0001", 2}, {u"KX0001", 3}, {u"KX0001", 4}}));
    // The lower-case serial overwrites main_'s existing hold rather than adding a second entry.
    handOver_.SetHolder(u"kx0001", &tool_);
    EXPECT_FALSE(handOver_.OnServiceClosed(u"KX0001", 1)) << "a frame a tool holds stays closed";
}

TEST_F(ToolHandOverTest, AToolHoldsTheFrameFromItsOpenUntilItsCloseWhichReopensIt) {
    // With no single serial and no open members, the request below is decided by the hold alone.
    single_.clear();
    handOver_.Handle(FromTool(kMsgDeviceOpened, &tool_, {std::u16string(u"KX0001")}));
    EXPECT_TRUE(handOver_.IsHeldByTool(u"kx0001"));
    handOver_.Handle(Request(u"KX0001"));
    // tool_ is not the main window, so its own hold answers 1 even to itself.
    EXPECT_EQ(LastCode(), 1) << "asking again while holding it";
    // Reason 2 reopens, and since tool_ is both sender and holder its entry is erased.
    handOver_.Handle(FromTool(kMsgDeviceClosed, &tool_, {std::u16string(u"KX0001"), std::int32_t{2}}));
    EXPECT_FALSE(handOver_.IsHeldByTool(u"KX0001"));
    EXPECT_FALSE(handOver_.HasHolder(u"KX0001"));
    EXPECT_EQ(calls_, std::vector<std::string>{"open KX0001 2"});

    calls_.clear();
    handOver_.SetHolder(u"KX0002", &other_);
    // tool_ closes a frame other_ holds: reason 1 with a tool holder means no reopen, and the
    // sender mismatch leaves other_'s hold.
    handOver_.Handle(FromTool(kMsgDeviceClosed, &tool_, {std::u16string(u"KX0002"), std::int32_t{1}}));
    EXPECT_TRUE(calls_.empty()) << "reason 1 leaves a frame another tool holds";
    EXPECT_TRUE(handOver_.IsHeldByTool(u"KX0002"));
    handOver_.SetHolder(u"KX0003", &main_);
    // main_ holds KX0003, so reason 1 reopens; the sender is tool_, so main_'s hold is kept.
    handOver_.Handle(FromTool(kMsgDeviceClosed, &tool_, {std::u16string(u"KX0003"), std::int32_t{1}}));
    EXPECT_EQ(calls_, std::vector<std::string>{"open KX0003 1"});
    EXPECT_FALSE(handOver_.IsHeldByTool(u"KX0003"));

    // Matched ignoring case, and main_ is the holder, so the entry goes.
    handOver_.ReleaseOwnHold(u"kx0003");
    EXPECT_FALSE(handOver_.HasHolder(u"KX0003"));
    handOver_.ReleaseOwnHold(u"KX0002");
    EXPECT_TRUE(handOver_.HasHolder(u"KX0002")) << "the main window cannot drop a tool's hold";
}

TEST_F(ToolHandOverTest, OtherMessagesAndMalformedOnesAreLeftAlone) {
    // An id outside the hand-over's set is reported as not handled.
    EXPECT_FALSE(handOver_.Handle(FromTool(kMsgCalibrationDone, &tool_, {std::int32_t{0}})));
    // A request whose first argument is not text is claimed but dropped, with no reply.
    EXPECT_TRUE(handOver_.Handle(FromTool(kMsgRequestOpenDevice, &tool_, {std::int32_t{5}})));
    // A closed message missing its reason is claimed but causes no reopen.
    EXPECT_TRUE(handOver_.Handle(FromTool(kMsgDeviceClosed, &tool_, {std::u16string(u"KX0001")})));
    EXPECT_TRUE(tool_.received.empty());
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace KX_MT_Service
