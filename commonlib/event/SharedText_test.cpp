/*
 * Tests SharedText through its factories. It covers null inputs, conversion both ways with the
 * made form kept at one address, concurrent first reads of one text, and records sharing one text
 * while they are copied and destroyed on many threads.
 */
#include "commonlib/event/SharedText.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commonlib/event/EventValue.h"

namespace KX_MT_Service {
namespace {

TEST(SharedTextTest, NullSourceReadsEmptyInBothForms) {
    for (const SharedTextPtr& text : {SharedText::FromChars(nullptr), SharedText::FromWideChars(nullptr)}) {
        EXPECT_EQ(text->ToString(), "");
        EXPECT_EQ(text->ToWideString(), u"");
    }
}

TEST(SharedTextTest, OtherFormIsMadeOnceAndKept) {
    const SharedTextPtr wide = SharedText::FromWideChars(u"\u20AC 12");
    const std::string& first = wide->ToString();
    EXPECT_EQ(first, "\xE2\x82\xAC 12");
    // The same address on a second call shows that the converted form is stored, not made again.
    EXPECT_EQ(&wide->ToString(), &first);
    EXPECT_EQ(wide->ToWideString(), u"\u20AC 12");

    const SharedTextPtr narrow = SharedText::FromChars("\xC3\xA9t\xC3\xA9");
    const std::u16string& made = narrow->ToWideString();
    EXPECT_EQ(made, u"\u00E9t\u00E9");
    EXPECT_EQ(&narrow->ToWideString(), &made);
    EXPECT_EQ(narrow->ToString(), "\xC3\xA9t\xC3\xA9");
}

TEST(SharedTextTest, ConcurrentFirstReadsAgreeOnOneForm) {
    const SharedTextPtr text = SharedText::FromWideChars(u"concurrent serial 0123456789");
    constexpr int kThreads = 8;
    std::vector<const std::string*> seen(kThreads, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&text, &seen, i] { seen[i] = &text->ToString(); });
        }
    }
    for (const std::string* form : seen) {
        ASSERT_EQ(form, seen[0]);
    }
    EXPECT_EQ(*seen[0], "concurrent serial 0123456789");
}

TEST(SharedTextTest, RecordsSharingOneTextCopyAndDieOnManyThreads) {
    EventValue source{EventItem::WideText(u"K-serial"), 8, 1, {EventItem::Text("inner")}};
    const SharedText* shared = source.value.text.get();
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&source, shared] {
                for (int i = 0; i < kRounds; ++i) {
                    // The checks below expect that copying a record shares its text object rather
                    // than building a new one.
                    EventValue copy = source;
                    EventValue second = copy;
                    EXPECT_EQ(second.value.text.get(), shared);
                    EXPECT_EQ(second.GetText(), "K-serial");
                    EXPECT_EQ(second.list[0].text->ToWideString(), u"inner");
                }
            });
        }
    }
    // Once every thread has joined and its copies are gone, source is again the only holder of
    // each text.
    EXPECT_EQ(source.value.text.use_count(), 1);
    EXPECT_EQ(source.list[0].text.use_count(), 1);
}

}  // namespace
}  // namespace KX_MT_Service
