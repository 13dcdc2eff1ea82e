/*
 * Parses one SMTP reply from the front of a receive buffer. Lines are appended to a local
 * SmtpReply, and `reply` and `consumed` are written only once a final line arrives, so a caller
 * can append more bytes and call again on Incomplete.
 */
#include "commonlib/mail/SmtpReply.h"

#include <utility>

namespace KX_MT_Service {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

SmtpReplyParse ParseSmtpReply(std::string_view received, SmtpReply& reply, std::size_t& consumed) {
    SmtpReply parsed;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = received.find("\r\n", at);
        // Bytes of the current line including its "\r\n", or all that is left when no terminator
        // has come yet; "220 rea" gives 7.
        const std::size_t available = (end == std::string_view::npos ? received.size() : end + 2) - at;
        if (end == std::string_view::npos) {
            // With no line end yet, a line already at 1000 bytes or a buffer at 4096 can never
            // become valid, and a lone '\n' is a bare line feed, so the parse fails now instead of
            // waiting.
            const bool tooLong = available >= kMaxSmtpReplyLineBytes || received.size() >= kMaxSmtpReplyBytes;
            const bool bareLineFeed = received.find('\n', at) != std::string_view::npos;
            return tooLong || bareLineFeed ? SmtpReplyParse::Malformed : SmtpReplyParse::Incomplete;
        }
        if (available > kMaxSmtpReplyLineBytes || end + 2 > kMaxSmtpReplyBytes) {
            return SmtpReplyParse::Malformed;
        }
        const std::string_view line = received.substr(at, end - at);
        if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-') ||
            line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            return SmtpReplyParse::Malformed;
        }
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        // Every continuation line must repeat the code of the first line.
        if (at > 0 && code != parsed.code) {
            return SmtpReplyParse::Malformed;
        }
        parsed.code = code;
        if (at > 0) {
            parsed.text += '\n';
        }
        parsed.text.append(line);
        at = end + 2;
        if (line.size() == 3 || line[3] == ' ') {
            reply = std::move(parsed);
            consumed = at;
            return SmtpReplyParse::Complete;
        }
    }
}

}  // namespace KX_MT_Service
