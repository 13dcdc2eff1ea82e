/*
 * Tests the mail texts. It covers the recipient rule, the Date line in several time zones, the
 * whole header block and a short text part. It also covers how attachment names are cleaned and
 * how an attachment format is filled. The expected texts are full byte-exact strings, CRLF
 * included.
 */
#include "commonlib/mail/MailLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/log/LogTestSupport.h"

namespace KX_MT_Service {
namespace {

// Each case lists the addresses the To list must give, in order.
TEST(MailLayoutTest, RecipientRule) {
    const struct {
        std::string toList;
        std::vector<std::string> addresses;
    } cases[] = {
        {"a@korvex.example, b@korvex.example", {"a@korvex.example", "b@korvex.example"}},
        {"a@korvex.example,,x", {"a@korvex.example"}},  // empty and one-letter pieces are skipped
        {"  a@korvex.example  ", {"a@korvex.example"}},
        {"a@korvex.example,  b@korvex.example  ,", {"a@korvex.example", "b@korvex.example"}},
        {"abc,abcd", {"abcd"}},                          // three characters or fewer are skipped
        {"", {}},
        {" , ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecipientAddresses(c.toList), c.addresses) << '"' << c.toList << '"';
    }
}

// POSIX TZ offsets are written with the sign reversed: "KVX-05:30" lies 5:30 east and "KVW+08" 8
// hours west. So 01:02:03 UTC becomes 06:32:03 +0530 and, on the day before, 17:02:03 -0800.
TEST(MailLayoutTest, DateCarriesTheRealOffsetInTheCLocale) {
    // 2026-12-14 01:02:03 UTC
    const auto when = std::chrono::system_clock::from_time_t(1797210123);
    const struct {
        const char* zone;
        const char* date;
    } cases[] = {
        {"UTC0", "Mon, 14 Dec 2026 01:02:03 +0000"},
        {"KVX-05:30", "Mon, 14 Dec 2026 06:32:03 +0530"},
        {"KVW+08", "Sun, 13 Dec 2026 17:02:03 -0800"},
    };
    for (const auto& c : cases) {
        // The zone is set for one case and restored when the loop's iteration ends.
        test_support::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(FormatMailDate(when), c.date) << c.zone;
    }
}

// The display name and subject hold UTF-8 letters, so both come out as encoded words.
TEST(MailLayoutTest, HeaderBlock) {
    const std::string header = BuildMailHeader({"Mon, 14 Dec 2026 06:32:03 +0530", "jorg@customer.example",
                                                "J\xc3\xb6rg Tester", "support@korvex.example, b@korvex.example",
                                                "[Log touch data]: from J\xc3\xb6rg Tester at jorg@customer.example",
                                                "pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq"});
    EXPECT_EQ(header,
              "Date: Mon, 14 Dec 2026 06:32:03 +0530\r\n"
              "Reply-To: jorg@customer.example\r\n"
              "Return-Path: jorg@customer.example\r\n"
              "To: support@korvex.example, b@korvex.example\r\n"
              "From: =?UTF-8?B?SsO2cmcgVGVzdGVy?= <jorg@customer.example>\r\n"
              "Subject: =?UTF-8?B?W0xvZyB0b3VjaCBkYXRhXTogZnJvbSBKw7ZyZyBUZXN0ZXIgYXQgam9yZ0BjdXN0b21lci5leGFtcGxl?=\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-type:multipart/mixed;boundary=pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq\r\n\r\n"
              "--pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n");
    // The content is shorter than 256 encoded characters, so it is a single line ended by CRLF.
    EXPECT_EQ(BuildTextPart("jorg@customer.example", "Hi Support,\n the frame misses touches.\n"),
              "RnJvbTogam9yZ0BjdXN0b21lci5leGFtcGxlCgpIaSBTdXBwb3J0LAogdGhlIGZyYW1lIG1pc3NlcyB0b3VjaGVzLgo=\r\n");
    EXPECT_EQ(BuildMailTerminator("b0"), "--b0--\r\n\r\n.\r\n");
}

// A CR, LF, colon or blank each become "_". Each of the two UTF-8 bytes of an accented letter
// becomes its own "_". A path ending in "/" gives an empty name.
TEST(MailLayoutTest, AttachmentNames) {
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"/home/admin/.local/state/korvex/log/2026_12_13_10_00_00.log", "2026_12_13_10_00_00.log"},
        {"relative/dir/trace-1.data.gz", "trace-1.data.gz"},
        {"plain.kxg", "plain.kxg"},
        {"/tmp/bad\r\nContent-Type: text-html.log", "bad__Content-Type__text-html.log"},
        {"/tmp/quote\"d name;x=1", "quote_d_name_x_1"},
        {"/tmp/r\xc3\xa9sum\xc3\xa9.txt", "r__sum__.txt"},
        {"/tmp/dir/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AttachmentHeaderName(c.path), c.name) << c.path;
    }
    EXPECT_EQ(BuildAttachmentPartHeader("b0", kDefaultAttachmentHeaderFormat, "a.log"),
              "--b0\r\n"
              "Content-Type: application/octet-stream;name=a.log\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=a.log\r\n\r\n");
    // A caller's format is filled textually, never interpreted as printf.
    EXPECT_EQ(BuildAttachmentPartHeader("b0", "X: %s %d %n\r\n\r\n", "a.log"), "--b0\r\nX: a.log %d %n\r\n\r\n");
}

}  // namespace
}  // namespace KX_MT_Service
