/*
 * Sends one mail over implicit TLS. SendSmtpMail runs an SmtpSession that first checks the
 * addresses, builds a TLS context from the record's CA file, connects by TCP and completes the TLS
 * handshake. It then walks the SMTP dialogue from the greeting through AUTH LOGIN, MAIL FROM, RCPT
 * TO and DATA to QUIT. Each stage sets the record's statusText, calls its progress callback when
 * one is set, and appends to sessionLog. Replies go into a buffer that is kept across steps, and
 * reply text reaches the log only through Printable, which masks the password and the Base64 forms
 * of the login and password. CheckSmtpServerReachable is separate and makes only a TCP connection.
 */
#include "commonlib/mail/SmtpClient.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>

#include "commonlib/mail/Base64.h"
#include "commonlib/mail/MailLayout.h"
#include "commonlib/mail/SmtpReply.h"
#include "commonlib/mail/TcpConnect.h"
#include "commonlib/mail/TlsClient.h"
#include "platform/clock/Clock.h"

namespace KX_MT_Service {
namespace {

// Texts that would end or split a command or header line, or an address's "<>".
bool HasLineBreaker(const std::string& text) {
    // The explicit length 5 puts the embedded NUL into the set; built from a plain C string, the
    // set would end at that NUL.
    return text.find_first_of(std::string("\r\n\0<>", 5)) != std::string::npos;
}

// Binary mode returns attachment bytes unchanged. A file that cannot be opened or hits a read
// error gives nullopt, which SendAttachments logs as failed and skips.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return content;
}

// One run of SendSmtpMail: the record's status and log, and the open connection.
class SmtpSession {
public:
    explicit SmtpSession(SmtpMailRecord& record) : record_(record) {}

    int Run();

private:
    // statusText is set before the callback runs, so Fail can later append to whatever step was
    // announced last.
    void Status(int stage, const std::string& text) {
        record_.statusText = text;
        if (record_.progress != nullptr) {
            record_.progress(stage, text, record_.user);
        }
    }
    void Log(const std::string& text) { record_.sessionLog += text; }
    // Fail keeps the last step's text and adds " Fail", so "Connect with SSL " becomes "Connect
    // with SSL  Fail" with two spaces, reported as kSmtpStageFailed; `result` passes through
    // unchanged.
    int Fail(int result) {
        Status(kSmtpStageFailed, record_.statusText + " Fail");
        return result;
    }
    // The TLS error text is logged, or "none" when it is empty, before the ordinary Fail.
    int FailWithTlsError(int result) {
        const std::string error = TakeTlsErrorText();
        Log("SSL Error: " + (error.empty() ? std::string("none") : error) + "\n");
        return Fail(result);
    }

    int Exchange();
    // Writes `data` whole; false after logging the failure into `failure`.
    bool Send(const std::string& data, int& failure);
    // Sends `command` (may be empty: read only) and checks the reply's code.
    bool Step(const std::string& command, const char* name, std::initializer_list<int> accepted, int& failure);
    // Reads one reply; empty with `problem` set when none came whole.
    std::optional<SmtpReply> ReadReply(std::string& problem);
    // The reply's text fit for the log: no secret, no control characters.
    std::string Printable(const std::string& text) const;
    bool SendAttachments(int& failure);

    // The record is borrowed and must outlive the session; SendSmtpMail meets this by running the
    // session as a temporary.
    SmtpMailRecord& record_;
    std::unique_ptr<TlsStream> stream_;
    // Bytes already read but not yet parsed; kept across ReadReply calls, so bytes after one whole
    // reply are parsed by the next step.
    std::string received_;
    // Text length of the last reply a Step accepted; after the end of data, Exchange returns it as
    // the positive result.
    std::size_t lastReplyLength_ = 0;
};

int SmtpSession::Run() {
    // Cleared first, so a reused record reports only this run's log and attachments.
    record_.sessionLog.clear();
    record_.sentAttachments.clear();

    Status(kSmtpStageStep, "Init socket ");
    // Checked before any network use, so a value containing CR LF cannot end a command line early
    // and start another one; this failure returns -1 and never connects.
    if (HasLineBreaker(record_.from) || HasLineBreaker(record_.toList) || HasLineBreaker(record_.login)) {
        Log("From, To or login holds a line break, NUL, \"<\" or \">\"\n");
        return Fail(-1);
    }

    Status(kSmtpStageStep, "Init SSL ");
    std::string contextError;
    // The context is built before connecting, so an unreadable CA file fails without ever touching
    // the server.
    const std::unique_ptr<TlsClientContext> context = TlsClientContext::Create(record_.caFile, &contextError);
    if (!context) {
        Log(contextError);
        return Fail(-1);
    }

    Status(kSmtpStageStep, "Connect to smtp server ");
    Log("Begin tcp socket...\n");
    // `resolved` separates a failed name lookup from a failed connect; a failed connect is logged
    // with its error number.
    TcpConnection connection = TcpConnect(record_.host, record_.port, record_.connectTimeoutMs);
    if (!connection.resolved) {
        Log("get host of " + record_.host + " fail");
        return Fail(-1);
    }
    if (!connection.socket.Valid()) {
        char line[64];
        std::snprintf(line, sizeof line, "socket connect fail:%d\n", connection.error);
        Log(line);
        return Fail(-1);
    }

    Log("Begin SSL negotiation \n");
    Status(kSmtpStageStep, "Connect with SSL ");
    // From here the stream owns the socket; an invalid stream also fails with -1.
    stream_ = std::make_unique<TlsStream>(*context, std::move(connection.socket));
    if (!stream_->Valid()) {
        Log("SSL_new fail.\n");
        return Fail(-1);
    }
    // A result of 0 or less ends the send with that result. The log first gets the certificate
    // verify error and the handshake timeout when the stream reports them.
    const int connected = stream_->Connect(record_.host, record_.replyTimeoutMs);
    if (connected <= 0) {
        Log("SSL_connect fail.\n");
        const std::string verifyError = stream_->VerifyError();
        if (!verifyError.empty()) {
            Log("certificate verify fail: " + verifyError + "\n");
        }
        if (stream_->TimedOut()) {
            Log("no TLS handshake within " + std::to_string(record_.replyTimeoutMs) + " ms\n");
        }
        return FailWithTlsError(connected);
    }
    // stream_ is reset as soon as Exchange returns, so the TLS connection ends before Run does,
    // whatever the result.
    const int result = Exchange();
    stream_.reset();
    return result;
}

int SmtpSession::Exchange() {
    Log("Begin SSL data exchange\n");
    Status(kSmtpStageStep, "Data exchange ");
    Log(" Shake hands\n");

    int failure = 0;
    // The && chain stops at the first refused step. `failure` is then 0 for a bad or missing
    // reply, or the TLS result for a broken write. The greeting step sends nothing and only reads
    // the 220.
    const bool accepted =
        Step("", "greeting", {220}, failure) && Step("EHLO localhost\r\n", "EHLO", {250}, failure) &&
        Step("AUTH LOGIN\r\n", "AUTH LOGIN", {334}, failure) &&
        Step(Base64Encode(record_.login) + "\r\n", "AUTH user", {334}, failure) &&
        Step(Base64Encode(record_.password) + "\r\n", "AUTH password", {235}, failure) &&
        Step("MAIL FROM:<" + record_.from + ">\r\n", "MAIL FROM", {250}, failure);
    if (!accepted) {
        return failure;
    }
    // Each address RecipientAddresses takes from toList gets its own RCPT TO, with 250 or 251
    // accepted; the first refused address ends the send.
    for (const std::string& address : RecipientAddresses(record_.toList)) {
        if (!Step("RCPT TO:<" + address + ">\r\n", "RCPT TO", {250, 251}, failure)) {
            return failure;
        }
    }
    Log(" Send body.\n");
    if (!Step("DATA\r\n", "DATA", {354}, failure)) {
        return failure;
    }

    // A clock in the record takes the place of the system clock, which lets tests fix the Date
    // header.
    const platform::Clock& clock = record_.clock != nullptr ? *record_.clock : platform::SystemClock();
    record_.header = BuildMailHeader({FormatMailDate(clock.WallNow()), record_.from, record_.displayName,
                                      record_.toList, record_.subject, record_.boundary});
    // The header and text part are written without waiting for any reply; the server answers only
    // after the terminator.
    if (!Send(record_.header, failure) || !Send(BuildTextPart(record_.from, record_.body), failure)) {
        return failure;
    }
    Log(" Send attached files.\n");
    if (!SendAttachments(failure)) {
        return failure;
    }
    if (!Step(BuildMailTerminator(record_.boundary), "end of data", {250}, failure)) {
        return failure;
    }
    // Saved before QUIT: the QUIT reply goes only to the log, so a missing or bad answer to QUIT
    // leaves the result unchanged.
    const int sent = static_cast<int>(lastReplyLength_);

    Status(kSmtpStageQuit, "Quit ");
    // A failed QUIT is only logged; the mail was already accepted.
    if (stream_->Write("QUIT\r\n", record_.replyTimeoutMs) > 0) {
        std::string problem;
        const std::optional<SmtpReply> reply = ReadReply(problem);
        Log("QUIT: " + (reply ? Printable(reply->text) : problem) + "\n");
    } else {
        Log("QUIT: not sent\n");
    }
    return sent;
}

bool SmtpSession::SendAttachments(int& failure) {
    // An empty format in the record selects kDefaultAttachmentHeaderFormat.
    const std::string& format =
        record_.attachmentHeaderFormat.empty() ? std::string(kDefaultAttachmentHeaderFormat) : record_.attachmentHeaderFormat;
    std::string attached = "attached:";
    for (const std::string& path : record_.attachments) {
        const std::string partHeader =
            BuildAttachmentPartHeader(record_.boundary, format, AttachmentHeaderName(path));
        Log("attach file:" + path);
        const std::optional<std::string> content = ReadWholeFile(path);
        // An unreadable file is logged as failed and skipped without ending the send; it is also
        // left out of sentAttachments.
        if (!content) {
            Log(" failed.\n");
            continue;
        }
        Log(" succeed.\n");
        // A failed write ends the whole send; the path is listed only after both of its writes
        // have succeeded.
        if (!Send(partHeader, failure) || !Send(Base64Lines(*content), failure)) {
            return false;
        }
        attached += path + ";";
        record_.sentAttachments.push_back(path);
    }
    // Reported even when no file was sent, as "attached:" alone.
    Status(kSmtpStageAttached, attached);
    return true;
}

bool SmtpSession::Send(const std::string& data, int& failure) {
    // Only a positive write counts as success; otherwise the timeout, if any, and the TLS error
    // are logged, and the write's result becomes `failure`.
    const int written = stream_->Write(data, record_.replyTimeoutMs);
    if (written > 0) {
        return true;
    }
    if (stream_->TimedOut()) {
        Log("send stalled for " + std::to_string(record_.replyTimeoutMs) + " ms\n");
    }
    failure = FailWithTlsError(written);
    return false;
}

bool SmtpSession::Step(const std::string& command, const char* name, std::initializer_list<int> accepted,
                       int& failure) {
    // An empty command skips the write, so the step only reads a reply; the greeting uses this.
    if (!command.empty() && !Send(command, failure)) {
        return false;
    }
    std::string problem;
    const std::optional<SmtpReply> reply = ReadReply(problem);
    if (reply) {
        for (const int code : accepted) {
            if (reply->code == code) {
                // The accepted reply's text length is kept for Exchange's result.
                lastReplyLength_ = reply->text.size();
                return true;
            }
        }
        // A reply with an unlisted code is logged through Printable, so any secrets the server
        // echoes back appear as "***".
        problem = Printable(reply->text);
    }
    Log(std::string(name) + " rejected: " + problem + "\n");
    // Refused, malformed, late and missing replies all end with 0.
    failure = Fail(0);
    return false;
}

std::optional<SmtpReply> SmtpSession::ReadReply(std::string& problem) {
    // Each read waits at most the limit of silence: a reply that keeps coming is not cut.
    while (true) {
        SmtpReply reply;
        std::size_t consumed = 0;
        // Parsing comes before reading, so a reply already buffered by an earlier read is used
        // without waiting.
        switch (ParseSmtpReply(received_, reply, consumed)) {
            case SmtpReplyParse::Complete:
                // Only the parsed bytes are dropped. With "250 ok\r\n220 extra\r\n" for EHLO, the
                // following AUTH LOGIN step sees the 220.
                received_.erase(0, consumed);
                return reply;
            case SmtpReplyParse::Malformed:
                // Only the first kMaxSmtpReplyLineBytes of the buffer go into `problem`, which
                // keeps the log line bounded.
                problem = "malformed reply: " + Printable(received_.substr(0, kMaxSmtpReplyLineBytes));
                return std::nullopt;
            case SmtpReplyParse::Incomplete:
                break;
        }
        char buffer[kMaxSmtpReplyBytes];
        // Each read gets the full timeout again, so the limit measures silence, not the length of
        // the whole reply.
        const int read = stream_->Read(buffer, sizeof buffer, record_.replyTimeoutMs);
        if (read > 0) {
            received_.append(buffer, static_cast<std::size_t>(read));
            continue;
        }
        // Zero means the peer closed; a negative result is either a timeout or a TLS error, told
        // apart by TimedOut.
        if (read == 0) {
            problem = "connection closed";
        } else if (stream_->TimedOut()) {
            problem = "no reply within " + std::to_string(record_.replyTimeoutMs) + " ms";
        } else {
            const std::string error = TakeTlsErrorText();
            problem = "read failed" + (error.empty() ? std::string() : ": " + error);
        }
        // Whatever partial reply had arrived is appended, which shows how far the server got.
        if (!received_.empty()) {
            problem += " after \"" + Printable(received_.substr(0, kMaxSmtpReplyLineBytes)) + "\"";
        }
        return std::nullopt;
    }
}

std::string SmtpSession::Printable(const std::string& text) const {
    std::string out = text;
    // Masked: the raw password and the Base64 of both password and login; a plain login stays
    // visible.
    const std::string secrets[] = {record_.password, Base64Encode(record_.password), Base64Encode(record_.login)};
    for (const std::string& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        // The search resumes just past the inserted "***", so "bad S for T" with both secrets
        // becomes "bad *** for ***".
        for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
            out.replace(at, secret.size(), "***");
        }
    }
    std::string printable;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        // A CR right before LF is dropped, so "\r\n" logs as "\n"; every other control byte except
        // LF, and DEL, becomes '?'.
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            continue;
        }
        printable += (byte < 0x20 && byte != '\n') || byte == 0x7F ? '?' : out[i];
    }
    return printable;
}

}  // namespace

void SetSmtpMailParties(const std::string& from, SmtpMailRecord& record, const std::string& displayName,
                        const std::string& toList, const std::string& subject) {
    record.from = from;
    record.displayName = displayName;
    record.toList = toList;
    record.subject = subject;
}

// Connects to the `host` argument, not record.host, on the record's port within its connect
// timeout; on success, status and progress are left untouched.
int CheckSmtpServerReachable(const std::string& host, SmtpMailRecord& record) {
    const TcpConnection connection = TcpConnect(host, record.port, record.connectTimeoutMs);
    if (connection.socket.Valid()) {
        return 0;
    }
    record.statusText = "Connection Failed";
    if (record.progress != nullptr) {
        record.progress(kSmtpStageUnreachable, record.statusText, record.user);
    }
    return connection.error;
}

int SendSmtpMail(SmtpMailRecord& record) {
    // The session is a temporary that lives only for this call, so it cannot outlive the record.
    return SmtpSession(record).Run();
}

std::string GetSmtpSessionLog(const SmtpMailRecord& record) {
    return record.sessionLog;
}

std::string GetSmtpStatusText(const SmtpMailRecord& record) {
    return record.statusText;
}

}  // namespace KX_MT_Service
