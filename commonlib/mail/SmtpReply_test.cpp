/*
 * Checks ParseSmtpReply against a table of inputs with their expected result, code, joined text
 * and consumed length, then checks the 4096-byte cap on a whole multi-line reply.
 */
#include "commonlib/mail/SmtpReply.h"

#include <gtest/gtest.h>

#include <string>

namespace KX_MT_Service {
namespace {

TEST(SmtpReplyTest, Parse) {
    // The 994-byte case makes a 1000-byte line with "\r\n", exactly at the limit; 995 makes 1001
    // and fails. With 996 and no line end, 1000 bytes are already waiting, so the parse fails
    // instead of returning Incomplete.
    const struct {
        std::string received;
        SmtpReplyParse result;
        int code;
        std::string text;
        std::size_t consumed;
    } cases[] = {
        {"220 ready\r\n", SmtpReplyParse::Complete, 220, "220 ready", 11},
        {"250\r\n", SmtpReplyParse::Complete, 250, "250", 5},
        {"250-a\r\n250-b\r\n250 c\r\n", SmtpReplyParse::Complete, 250, "250-a\n250-b\n250 c", 21},
        {"250 one\r\n354 next\r\n", SmtpReplyParse::Complete, 250, "250 one", 9},  // the next reply waits
        {"", SmtpReplyParse::Incomplete, 0, "", 0},
        {"220 rea", SmtpReplyParse::Incomplete, 0, "", 0},
        {"250-a\r\n250 b", SmtpReplyParse::Incomplete, 0, "", 0},
        {"250-a\r\n251 b\r\n", SmtpReplyParse::Malformed, 0, "", 0},  // codes differ
        {"25 short\r\n", SmtpReplyParse::Malformed, 0, "", 0},
        {"2x0 bad\r\n", SmtpReplyParse::Malformed, 0, "", 0},
        {"250+x\r\n", SmtpReplyParse::Malformed, 0, "", 0},
        {"220 bare\n", SmtpReplyParse::Malformed, 0, "", 0},
        {"220 a\nb\r\n", SmtpReplyParse::Malformed, 0, "", 0},
        {std::string("220 a\0b\r\n", 9), SmtpReplyParse::Malformed, 0, "", 0},
        {"220 " + std::string(994, 'x') + "\r\n", SmtpReplyParse::Complete, 220, "220 " + std::string(994, 'x'), 1000},
        {"220 " + std::string(995, 'x') + "\r\n", SmtpReplyParse::Malformed, 0, "", 0},
        {"220 " + std::string(996, 'x'), SmtpReplyParse::Malformed, 0, "", 0},  // no line end within 1000 bytes
    };
    for (const auto& c : cases) {
        SmtpReply reply;
        std::size_t consumed = 0;
        EXPECT_EQ(ParseSmtpReply(c.received, reply, consumed), c.result) << c.received.substr(0, 30);
        // `reply` and `consumed` are checked only on Complete because the parser does not set them
        // otherwise.
        if (c.result == SmtpReplyParse::Complete) {
            EXPECT_EQ(reply.code, c.code);
            EXPECT_EQ(reply.text, c.text);
            EXPECT_EQ(consumed, c.consumed);
        }
    }
}

TEST(SmtpReplyTest, WholeReplyWithin4096Bytes) {
    std::string lines;
    // Each line is 100 bytes ("250-", 94 bytes, "\r\n"), and the loop stops at 40 lines, 4000
    // bytes, since one more would give 4100.
    while (lines.size() + 100 <= kMaxSmtpReplyBytes) {
        lines += "250-" + std::string(94, 'x') + "\r\n";
    }
    SmtpReply reply;
    std::size_t consumed = 0;
    // 3900 bytes of continuation lines plus the 9-byte final line make 3909 bytes, within the cap.
    std::string fits = lines.substr(0, lines.size() - 100) + "250 end\r\n";
    EXPECT_EQ(ParseSmtpReply(fits, reply, consumed), SmtpReplyParse::Complete);
    EXPECT_EQ(consumed, fits.size());
    // The 41st line ends at byte 4100, past 4096, so the parse fails there before reaching "250
    // end".
    std::string tooLong = lines + "250-" + std::string(94, 'y') + "\r\n250 end\r\n";
    EXPECT_EQ(ParseSmtpReply(tooLong, reply, consumed), SmtpReplyParse::Malformed);
    // Even with no final line yet, the over-long reply fails instead of returning Incomplete.
    EXPECT_EQ(ParseSmtpReply(lines + "250-" + std::string(94, 'y') + "\r\n", reply, consumed),
              SmtpReplyParse::Malformed);
}

}  // namespace
}  // namespace KX_MT_Service
