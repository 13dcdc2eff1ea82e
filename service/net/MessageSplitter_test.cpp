/*
 * Checks by example how messages are cut across chunk boundaries, and the refusal of an overlong
 * message with what may follow it.
 */
#include "service/net/MessageSplitter.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

std::vector<std::string> FeedAll(MessageSplitter& splitter, const std::vector<std::string>& chunks) {
    std::vector<std::string> messages;
    for (const std::string& chunk : chunks) EXPECT_TRUE(splitter.Feed(chunk.data(), chunk.size(), messages));
    return messages;
}

TEST(MessageSplitterTest, SplitsMergedAndPartialReads) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
        std::size_t tail;
    };
    using namespace std::string_literals;
    // The s suffix keeps embedded NULs that a plain literal would cut; two NULs in a row give an
    // empty message, and tail is the unterminated byte count left pending.
    const Case cases[] = {
        {{"abc\0"s}, {"abc"}, 0},
        {{"ab"s, "c\0de"s, "f\0"s}, {"abc", "def"}, 0},
        {{"one\0two\0thr"s}, {"one", "two"}, 3},
        {{"a\0\0b\0"s}, {"a", "", "b"}, 0},
        {{"\0"s}, {""}, 0},
        {{"x"s, "y"s, "z"s}, {}, 3},
    };
    for (const Case& c : cases) {
        MessageSplitter splitter;
        EXPECT_EQ(FeedAll(splitter, c.chunks), c.expected);
        EXPECT_EQ(splitter.PendingSize(), c.tail);
    }
}

TEST(MessageSplitterTest, RefusesAMessageOverTheLimitAndRecoversAfterReset) {
    MessageSplitter splitter(8);
    std::vector<std::string> messages;
    // Eight bytes fill the limit of 8 exactly and are accepted as a pending tail.
    EXPECT_TRUE(splitter.Feed("12345678", 8, messages));
    // One more byte makes 9, over the limit, so the feed fails and the pending bytes are dropped.
    EXPECT_FALSE(splitter.Feed("9", 1, messages));
    EXPECT_EQ(splitter.PendingSize(), 0u);
    using namespace std::string_literals;
    const std::string ok = "12345678\0"s;
    // The failed feed emptied the buffer, so a new eight-byte message with its NUL fits.
    EXPECT_TRUE(splitter.Feed(ok.data(), ok.size(), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "12345678");
}

}  // namespace
}  // namespace KX_MT_Service
