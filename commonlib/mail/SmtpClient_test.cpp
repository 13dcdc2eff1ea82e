/*
 * Tests SendSmtpMail and CheckSmtpServerReachable against a local SmtpTestServer whose certificate
 * comes from a test CA that the fixture writes to a temporary ca.pem. The fixture's Record fills a
 * mail record aimed at that server, with a fixed clock and a progress callback that collects every
 * stage and text. Tests compare the exact bytes the server received, the session log and the
 * progress sequence. Server scripts make it refuse a step, send malformed replies, close, stall or
 * stop reading. Cases check the result code, the logged reason, the " Fail" status, and that no
 * secret reached any text.
 */
#include "commonlib/mail/SmtpClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/log/LogTestSupport.h"
#include "commonlib/mail/Base64.h"
#include "commonlib/mail/SmtpTestServer.h"
#include "platform/clock/FakeClock.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using mail_testing::ClosedPort;
using mail_testing::ServerIdentity;
using mail_testing::ServerScript;
using mail_testing::SilentPort;
using mail_testing::SmtpTestServer;
using mail_testing::TestCertificateAuthority;

constexpr const char* kLogin = "report@korvex.example";
constexpr const char* kPassword = "pw-Secret-9";
// A fixed boundary lets the expected transcripts spell out every separator line.
constexpr const char* kBoundary = "pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq";

// The byte at i is i*7 mod 256; since 7 and 256 share no factor, the first 256 bytes take every
// value once, NUL, CR and LF included.
std::string AttachmentBytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

class SmtpClientTest : public ::testing::Test {
protected:
    // The constructor body runs after all members are initialized, so ca_ exists and caFile_
    // already names the temporary path.
    SmtpClientTest() { ca_.WritePem(caFile_); }

    // The default host "localhost" matches the DNS name in identity_, so verification passes
    // unless a test changes the host or the certificate.
    SmtpMailRecord Record(std::uint16_t port, const std::string& host = "localhost") {
        SmtpMailRecord record;
        record.host = host;
        record.port = port;
        record.login = kLogin;
        record.password = kPassword;
        record.caFile = caFile_;
        record.boundary = kBoundary;
        SetSmtpMailParties("jorg@customer.example", record, "J\xc3\xb6rg Tester",
                           "support@korvex.example, second@korvex.example",
                           "[Log touch data]: from J\xc3\xb6rg Tester at jorg@customer.example");
        record.body = "Hi Support,\n the frame misses touches.\n";
        record.clock = &clock_;
        // Generous limits, so only the tests that shorten replyTimeoutMs ever see a timeout.
        record.connectTimeoutMs = 20000;
        record.replyTimeoutMs = 20000;
        // Having no capture, the lambda finds the fixture through record.user and appends each
        // stage and text to progress_.
        record.progress = [](int stage, const std::string& status, void* user) {
            static_cast<SmtpClientTest*>(user)->progress_.emplace_back(stage, status);
        };
        record.user = this;
        return record;
    }

    // No secret in the log, the status or any progress text.
    void ExpectNoSecret(const SmtpMailRecord& record) {
        // The same three secrets that Printable masks are checked here.
        const std::string secrets[] = {kPassword, Base64Encode(kPassword), Base64Encode(kLogin)};
        for (const std::string& secret : secrets) {
            EXPECT_EQ(record.sessionLog.find(secret), std::string::npos) << secret;
            EXPECT_EQ(record.statusText.find(secret), std::string::npos) << secret;
            for (const auto& [stage, text] : progress_) {
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " at stage " << stage;
            }
        }
    }

    // Declaration order matters: identity_ is issued by ca_, and caFile_ is built from dir_, and
    // members are initialized in the order they are declared.
    TestCertificateAuthority ca_{"Korvex Test CA"};
    ServerIdentity identity_ = ca_.Issue("DNS:localhost,IP:127.0.0.1");
    testing_support::TempDir dir_;
    std::string caFile_ = dir_.str() + "ca.pem";
    // 2026-12-14 01:02:03 UTC
    platform::FakeClock clock_{std::chrono::system_clock::from_time_t(1797210123)};
    // Every progress call in order, as stage and text pairs.
    std::vector<std::pair<int, std::string>> progress_;
};

// Everything the client sends before its RCPT TO lines, in order, starting after the greeting.
const char* const kCommands =
    "EHLO localhost\r\n"
    "AUTH LOGIN\r\n"
    "cmVwb3J0QGtvcnZleC5leGFtcGxl\r\n"
    "cHctU2VjcmV0LTk=\r\n"
    "MAIL FROM:<jorg@customer.example>\r\n";

// Starts with DATA; the Date line comes from clock_ read in the KVX-05:30 zone that the transcript
// tests set.
const char* const kHeaderAndText =
    "DATA\r\n"
    "Date: Mon, 14 Dec 2026 06:32:03 +0530\r\n"
    "Reply-To: jorg@customer.example\r\n"
    "Return-Path: jorg@customer.example\r\n";

// The rest of the header and the text part; display name and subject are UTF-8 and appear in
// encoded-word form.
const char* const kHeaderRest =
    "From: =?UTF-8?B?SsO2cmcgVGVzdGVy?= <jorg@customer.example>\r\n"
    "Subject: =?UTF-8?B?W0xvZyB0b3VjaCBkYXRhXTogZnJvbSBKw7ZyZyBUZXN0ZXIgYXQgam9yZ0BjdXN0b21lci5leGFtcGxl?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-type:multipart/mixed;boundary=pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq\r\n\r\n"
    "--pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n"
    "RnJvbTogam9yZ0BjdXN0b21lci5leGFtcGxlCgpIaSBTdXBwb3J0LAogdGhlIGZyYW1lIG1pc3NlcyB0b3VjaGVzLgo=\r\n";

// The header each attachment part gets with the default format; `name` is the file's base name as
// it appears in the header.
std::string AttachmentPart(const std::string& name) {
    return std::string("--pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq\r\n") +
           "Content-Type: application/octet-stream;name=" + name + "\r\n" +
           "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=" + name +
           "\r\n\r\n";
}

TEST_F(SmtpClientTest, TranscriptWithAttachments) {
    // The Date line in kHeaderAndText depends on this zone; a different zone would change the
    // offset in that line.
    test_support::ScopedTimeZone zone("KVX-05:30");
    SmtpTestServer server(identity_, {});
    // An empty file still gets a part: its header, then only an empty line.
    dir_.WriteFile("empty.kxg", "");
    dir_.WriteFile("2026_12_13_10_00_00.log", AttachmentBytes(192));
    dir_.WriteFile("trace 300.data.gz", AttachmentBytes(300));
    SmtpMailRecord record = Record(server.port());
    // The missing file sits among the others to show that it is skipped while the files after it
    // are still sent.
    const std::vector<std::string> paths = {dir_.str() + "empty.kxg", dir_.str() + "2026_12_13_10_00_00.log",
                                            dir_.str() + "missing.exc.gz", dir_.str() + "trace 300.data.gz"};
    record.attachments = paths;

    EXPECT_GT(SendSmtpMail(record), 0) << record.sessionLog;

    // The 192-byte file makes exactly 256 Base64 characters, a full line followed by an empty
    // line. The 300-byte file makes 400 characters, sent as 256 and then 144. The space in "trace
    // 300.data.gz" appears as "_" in the part header.
    const std::string expected =
        std::string(kCommands) + "RCPT TO:<support@korvex.example>\r\n" + "RCPT TO:<second@korvex.example>\r\n" +
        kHeaderAndText + "To: support@korvex.example, second@korvex.example\r\n" + kHeaderRest +
        AttachmentPart("empty.kxg") + "\r\n" +
        AttachmentPart("2026_12_13_10_00_00.log") + Base64Encode(AttachmentBytes(192)) + "\r\n\r\n" +
        AttachmentPart("trace_300.data.gz") + Base64Encode(AttachmentBytes(300)).substr(0, 256) + "\r\n" +
        Base64Encode(AttachmentBytes(300)).substr(256) + "\r\n" +
        "--pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq--\r\n\r\n.\r\n" + "QUIT\r\n";
    // The server runs on its own, so the test waits until it has finished before reading what it
    // received.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Finished(); }));
    EXPECT_EQ(server.Received(), expected);
    EXPECT_EQ(Base64Encode(AttachmentBytes(300)).size(), 400u);

    // Only paths[2], the missing file, is absent from the list.
    EXPECT_EQ(record.sentAttachments, (std::vector<std::string>{paths[0], paths[1], paths[3]}));
    EXPECT_EQ(record.sessionLog,
              "Begin tcp socket...\nBegin SSL negotiation \nBegin SSL data exchange\n Shake hands\n Send body.\n"
              " Send attached files.\n"
              "attach file:" + paths[0] + " succeed.\n" +
              "attach file:" + paths[1] + " succeed.\n" +
              "attach file:" + paths[2] + " failed.\n" +
              "attach file:" + paths[3] + " succeed.\n" +
              "QUIT: 221 2.0.0 Bye\n");
    // Stage 3 is each announced step, 4 the attachment summary, and 0 the Quit, matching
    // kSmtpStageStep, kSmtpStageAttached and kSmtpStageQuit in the client.
    const std::vector<std::pair<int, std::string>> stages = {
        {3, "Init socket "}, {3, "Init SSL "}, {3, "Connect to smtp server "}, {3, "Connect with SSL "},
        {3, "Data exchange "}, {4, "attached:" + paths[0] + ";" + paths[1] + ";" + paths[3] + ";"}, {0, "Quit "}};
    EXPECT_EQ(progress_, stages);
    EXPECT_EQ(GetSmtpStatusText(record), "Quit ");
    EXPECT_EQ(GetSmtpSessionLog(record), record.sessionLog);
    ExpectNoSecret(record);
}

TEST_F(SmtpClientTest, TranscriptWithoutAttachmentsToAnAddressLiteral) {
    test_support::ScopedTimeZone zone("KVX-05:30");
    SmtpTestServer server(identity_, {});
    SmtpMailRecord record = Record(server.port(), "127.0.0.1");
    record.toList = "support@korvex.example,,x";

    EXPECT_GT(SendSmtpMail(record), 0) << record.sessionLog;

    ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Finished(); }));
    EXPECT_EQ(server.Received(), std::string(kCommands) + "RCPT TO:<support@korvex.example>\r\n" + kHeaderAndText +
                                     "To: support@korvex.example,,x\r\n" + kHeaderRest +
                                     "--pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq--\r\n\r\n.\r\n" + "QUIT\r\n");
    EXPECT_TRUE(record.sentAttachments.empty());
    // Entry 5 is the attachment status, which is just "attached:" when nothing was attached.
    EXPECT_EQ(progress_.at(5), (std::pair<int, std::string>{4, "attached:"}));
}

// Each case presents a certificate that must fail verification, so the client has to stop before
// any SMTP command.
TEST_F(SmtpClientTest, ServerCertificateIsVerifiedBeforeAnyCommand) {
    TestCertificateAuthority otherCa("Other CA");
    const struct {
        const char* what;
        ServerIdentity identity;
        std::string host;
        bool withCaFile;
    } cases[] = {
        {"test CA without ca_file", ca_.Issue("DNS:localhost,IP:127.0.0.1"), "localhost", false},
        {"another CA", otherCa.Issue("DNS:localhost,IP:127.0.0.1"), "localhost", true},
        {"another host name", ca_.Issue("DNS:mail.other.example,IP:10.1.2.3"), "localhost", true},
        {"another address", ca_.Issue("DNS:localhost,IP:10.1.2.3"), "127.0.0.1", true},
        {"partial wildcard", ca_.Issue("DNS:local*"), "localhost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        progress_.clear();
        SmtpTestServer server(c.identity, {});
        SmtpMailRecord record = Record(server.port(), c.host);
        // Without the CA file the test CA is not trusted, so even a certificate that matches the
        // host fails.
        if (!c.withCaFile) {
            record.caFile.clear();
        }
        EXPECT_LE(SendSmtpMail(record), 0);
        ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Finished(); }));
        // No completed handshake and no received bytes show that the client sent nothing.
        EXPECT_EQ(server.Handshakes(), 0);
        EXPECT_EQ(server.Received(), "");
        EXPECT_NE(record.sessionLog.find("SSL_connect fail.\ncertificate verify fail: "), std::string::npos)
            << record.sessionLog;
        EXPECT_NE(record.sessionLog.find("SSL Error: "), std::string::npos);
        // The doubled space comes from Fail appending " Fail" to "Connect with SSL ".
        EXPECT_EQ(record.statusText, "Connect with SSL  Fail");
        // Stage 1 is kSmtpStageFailed.
        EXPECT_EQ(progress_.back(), (std::pair<int, std::string>{1, "Connect with SSL  Fail"}));
    }
}

// Each case scripts one reply for the named step; every refusal must give 0, with the step's name
// and the reply in the log.
TEST_F(SmtpClientTest, RefusedStepsFailWithStepAndReply) {
    const struct {
        const char* step;
        const char* reply;
        const char* logged;
        bool textSent;
    } cases[] = {
        {"greeting", "554 5.3.2 busy\r\n", "greeting rejected: 554 5.3.2 busy\n", false},
        {"EHLO", "502 5.5.1 no\r\n", "EHLO rejected: 502 5.5.1 no\n", false},
        {"AUTH LOGIN", "504 5.5.4 mechanism\r\n", "AUTH LOGIN rejected: 504 5.5.4 mechanism\n", false},
        {"AUTH user", "535 5.7.8 no such user\r\n", "AUTH user rejected: 535 5.7.8 no such user\n", false},
        {"AUTH password", "535 5.7.8 Authentication failed\r\n",
         "AUTH password rejected: 535 5.7.8 Authentication failed\n", false},
        // A server that repeats what it got must not bring the secrets into the log.
        {"AUTH password", "535-5.7.8 bad cHctU2VjcmV0LTk= for cmVwb3J0QGtvcnZleC5leGFtcGxl\r\n535 5.7.8 pw-Secret-9\r\n",
         "AUTH password rejected: 535-5.7.8 bad *** for ***\n535 5.7.8 ***\n", false},
        {"MAIL FROM", "553 5.1.8 sender refused\r\n", "MAIL FROM rejected: 553 5.1.8 sender refused\n", false},
        {"RCPT TO", "550 5.1.1 <support@korvex.example>: Recipient address rejected\r\n",
         "RCPT TO rejected: 550 5.1.1 <support@korvex.example>: Recipient address rejected\n", false},
        {"DATA", "554 5.5.1 no valid recipients\r\n", "DATA rejected: 554 5.5.1 no valid recipients\n", false},
        {"end of data", "552 5.3.4 message too big\r\n", "end of data rejected: 552 5.3.4 message too big\n", true},
        {"EHLO", "250 ok\r\n220 extra\r\n", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.reply);
        progress_.clear();
        ServerScript script;
        script.replies[c.step] = c.reply;
        SmtpTestServer server(identity_, script);
        SmtpMailRecord record = Record(server.port());
        // An attachment is added so that textSent can show how far the mail got: only a refusal at
        // the end of data comes after the text and the file were sent.
        dir_.WriteFile("a.log", "abc");
        record.attachments = {dir_.str() + "a.log"};
        const int result = SendSmtpMail(record);
        // The last case has no refusal of its own: EHLO's extra line makes the next step fail.
        if (c.logged == nullptr) {
            // Extra lines after a whole reply wait for the next read; the next reply then has the wrong code.
            EXPECT_EQ(result, 0);
            EXPECT_NE(record.sessionLog.find("AUTH LOGIN rejected: 220 extra\n"), std::string::npos) << record.sessionLog;
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_NE(record.sessionLog.find(c.logged), std::string::npos) << record.sessionLog;
        EXPECT_EQ(record.sessionLog.find("SSL Error"), std::string::npos) << record.sessionLog;
        // The status ends in " Fail" whatever step was announced before the refusal.
        EXPECT_EQ(record.statusText.substr(record.statusText.size() - 5), " Fail");
        EXPECT_EQ(progress_.back().first, 1);
        ExpectNoSecret(record);
        ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Finished(); }));
        // "Content-type:" reaches the server only once the header was written, which happens after
        // DATA is accepted.
        EXPECT_EQ(server.Received().find("Content-type:") != std::string::npos, c.textSent);
        EXPECT_EQ(record.sentAttachments.empty(), !c.textSent);
    }
}

// Each reply breaks the format differently: codes that change between lines, a letter inside the
// code, no space after the code, a bare LF, one 1200-character line, and five 900-character lines;
// the log keeps only the start of the reply.
TEST_F(SmtpClientTest, MalformedRepliesFail) {
    const struct {
        std::string reply;
        const char* logged;
    } cases[] = {
        {"220-first\r\n250 second\r\n", "greeting rejected: malformed reply: 220-first\n250 second\n"},
        {"22O ready\r\n", "greeting rejected: malformed reply: 22O ready\n"},
        {"220ready\r\n", "greeting rejected: malformed reply: 220ready\n"},
        {"220 ready\n", "greeting rejected: malformed reply: 220 ready\n"},
        {"220 " + std::string(1200, 'x') + "\r\n", "greeting rejected: malformed reply: 220 xxxx"},
        {"220-" + std::string(900, 'x') + "\r\n220-" + std::string(900, 'y') + "\r\n220-" + std::string(900, 'z') +
             "\r\n220-" + std::string(900, 'w') + "\r\n220-" + std::string(900, 'v') + "\r\n220 end\r\n",
         "greeting rejected: malformed reply: 220-xxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 20));
        ServerScript script;
        script.replies["greeting"] = c.reply;
        // If the client wrongly went on to EHLO, the server would close there instead of
        // answering.
        script.replies["EHLO"] = "";
        script.closeAt = "EHLO";
        SmtpTestServer server(identity_, script);
        SmtpMailRecord record = Record(server.port());
        // A short limit bounds how long a wrong case could wait.
        record.replyTimeoutMs = 2000;
        EXPECT_EQ(SendSmtpMail(record), 0);
        EXPECT_NE(record.sessionLog.find(c.logged), std::string::npos) << record.sessionLog;
    }
}

TEST_F(SmtpClientTest, ServerThatClosesOrStallsEndsTheSend) {
    // In each script the second member names the step at which the server closes, and the third
    // the step at which it falls silent.
    const struct {
        const char* what;
        ServerScript script;
        const char* logged;
    } cases[] = {
        {"closes at MAIL FROM", {{}, "MAIL FROM", ""}, "MAIL FROM rejected: connection closed\n"},
        {"closes after the data", {{}, "end of data", ""}, "end of data rejected: connection closed\n"},
        {"stalls before the greeting", {{}, "", "greeting"}, "greeting rejected: no reply within 300 ms\n"},
        {"stalls at DATA", {{}, "", "DATA"}, "DATA rejected: no reply within 300 ms\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpTestServer server(identity_, c.script);
        SmtpMailRecord record = Record(server.port());
        // The 300 ms limit shows up in the logged "no reply within 300 ms".
        record.replyTimeoutMs = 300;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SendSmtpMail(record), 0);
        // Finishing well under 15 s shows that the shortened limit, not the default, ended each
        // wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_NE(record.sessionLog.find(c.logged), std::string::npos) << record.sessionLog;
        EXPECT_EQ(record.statusText.substr(record.statusText.size() - 5), " Fail");
        EXPECT_EQ(progress_.back().first, 1);
    }

    // The silent port never answers the TLS handshake, so the client fails while connecting TLS
    // rather than while reading replies.
    SilentPort silent;
    SmtpMailRecord record = Record(silent.port());
    record.replyTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    // Less than or equal to 0, since this failure returns the TLS call's own result.
    EXPECT_LE(SendSmtpMail(record), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(record.sessionLog.find("SSL_connect fail.\nno TLS handshake within 300 ms\n"), std::string::npos)
        << record.sessionLog;
    EXPECT_EQ(record.statusText, "Connect with SSL  Fail");
}

// The largest send buffer the system gives a TCP socket.
std::size_t LargestSendBuffer() {
    // The third field of tcp_wmem is the largest send buffer; when the file cannot be read, 4 MiB
    // (std::size_t{4} << 20) is assumed.
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, largest = 0;
    return limits >> least >> initial >> largest ? largest : std::size_t{4} << 20;
}

// The limit is on silence: a server that keeps taking bytes, however slowly,
// gets the whole mail, though the upload alone lasts longer than the limit and
// the whole send several times it.
TEST_F(SmtpClientTest, ASlowReaderGetsTheWholeMailPastTheLimit) {
    constexpr int kLimitMs = 400;
    // More than the client's socket holds, so that the upload itself waits on the server.
    const std::size_t encoded = LargestSendBuffer() + (2 << 20);
    ServerScript script;
    // Reading at half the encoded size per second makes the upload last about two seconds, several
    // times the 400 ms limit.
    script.readBytesPerSecond = encoded / 2;
    SmtpTestServer server(identity_, script);
    // Three quarters as many raw bytes grow back to about `encoded` characters in Base64.
    const std::string bytes = AttachmentBytes(encoded / 4 * 3);
    dir_.WriteFile("report.bin", bytes);
    SmtpMailRecord record = Record(server.port());
    record.replyTimeoutMs = kLimitMs;
    record.attachments = {dir_.str() + "report.bin"};

    const auto start = std::chrono::steady_clock::now();
    EXPECT_GT(SendSmtpMail(record), 0) << record.sessionLog;
    // At least three limits long, yet it did not fail, because the server never fell silent for a
    // whole limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * std::chrono::milliseconds(kLimitMs));
    EXPECT_EQ(record.sentAttachments, record.attachments);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Finished(); }));
    // The whole encoded file, the terminator and QUIT all arrived in order.
    EXPECT_NE(server.Received().find(Base64Lines(bytes) + "--" + kBoundary + "--\r\n\r\n.\r\nQUIT\r\n"),
              std::string::npos);
}

TEST_F(SmtpClientTest, AServerThatStopsTakingBytesStallsTheSend) {
    constexpr int kLimitMs = 300;
    ServerScript script;
    // After DATA the server stops reading, so the client's writes eventually block until the limit
    // runs out.
    script.deafAfter = "DATA";
    SmtpTestServer server(identity_, script);
    // More than the sockets on both ends can hold once encoded, so that the upload itself must wait.
    const std::size_t size = (LargestSendBuffer() + SmtpTestServer::kSmallReceiveBuffer * 4 + (1 << 20)) / 4 * 3;
    dir_.WriteFile("report.bin", AttachmentBytes(size));
    SmtpMailRecord record = Record(server.port());
    record.replyTimeoutMs = kLimitMs;
    record.attachments = {dir_.str() + "report.bin"};

    const auto start = std::chrono::steady_clock::now();
    EXPECT_LE(SendSmtpMail(record), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kLimitMs));
    EXPECT_LT(took, std::chrono::seconds(15));
    // The file itself was read fine; the stall comes on writing it, right after the "succeed"
    // line.
    EXPECT_NE(record.sessionLog.find("attach file:" + record.attachments[0] + " succeed.\nsend stalled for 300 ms\n"),
              std::string::npos)
        << record.sessionLog;
    // The path is not listed, because its write never completed.
    EXPECT_TRUE(record.sentAttachments.empty());
    // The attachment summary is never reported, so "Data exchange " is the last status before
    // Fail.
    EXPECT_EQ(record.statusText, "Data exchange  Fail");
    EXPECT_EQ(progress_.back().first, 1);
}

TEST_F(SmtpClientTest, ClosedPortIsRefused) {
    ClosedPort closed;
    SmtpMailRecord record = Record(closed.port(), "127.0.0.1");

    // The reachability check returns the connect errno itself.
    EXPECT_EQ(CheckSmtpServerReachable("127.0.0.1", record), ECONNREFUSED);
    EXPECT_EQ(record.statusText, "Connection Failed");
    EXPECT_EQ(progress_, (std::vector<std::pair<int, std::string>>{{2, "Connection Failed"}}));

    progress_.clear();
    // A refused connect happens before TLS, so the send returns -1.
    EXPECT_EQ(SendSmtpMail(record), -1);
    EXPECT_EQ(record.statusText, "Connect to smtp server  Fail");
    // The CA context was built without logging anything, so the log holds only the TCP attempt and
    // its error number.
    EXPECT_EQ(record.sessionLog, "Begin tcp socket...\nsocket connect fail:" + std::to_string(ECONNREFUSED) + "\n");
    EXPECT_EQ(progress_.back(), (std::pair<int, std::string>{1, "Connect to smtp server  Fail"}));
}

TEST_F(SmtpClientTest, ReachabilityUsesTheRecordsPort) {
    SmtpTestServer server(identity_, {});
    SmtpMailRecord record = Record(server.port());
    EXPECT_EQ(CheckSmtpServerReachable("localhost", record), 0);
    // A successful check calls no progress callback.
    EXPECT_TRUE(progress_.empty());
}

TEST_F(SmtpClientTest, LineBreaksInAddressesOrLoginFailBeforeConnecting) {
    ClosedPort closed;
    const struct {
        const char* field;
        // A pointer to member lets one loop corrupt a different field in each case.
        std::string SmtpMailRecord::*member;
        std::string value;
    } cases[] = {
        {"From", &SmtpMailRecord::from, "a@b.c>\r\nRCPT TO:<victim@x.y"},
        {"From", &SmtpMailRecord::from, "a@b.c\n"},
        {"To", &SmtpMailRecord::toList, "a@b.c,\rDATA"},
        {"To", &SmtpMailRecord::toList, "a@b.c>x"},
        {"To", &SmtpMailRecord::toList, std::string("a@b.c\0x", 7)},
        {"login", &SmtpMailRecord::login, "user<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        SmtpMailRecord record = Record(closed.port());
        record.*c.member = c.value;
        EXPECT_EQ(SendSmtpMail(record), -1);
        // The log holds only the address check, so nothing ran after it and the closed port was
        // never tried.
        EXPECT_EQ(record.sessionLog, "From, To or login holds a line break, NUL, \"<\" or \">\"\n");
        EXPECT_EQ(record.statusText, "Init socket  Fail");
    }
}

}  // namespace
}  // namespace KX_MT_Service
