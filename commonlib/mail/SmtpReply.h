#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KX_MT_Service {

// A server reply: its three-digit code and its lines without their "\r\n",
// joined by "\n".
struct SmtpReply {
    int code = 0;
    std::string text;
};

inline constexpr std::size_t kMaxSmtpReplyBytes = 4096;
inline constexpr std::size_t kMaxSmtpReplyLineBytes = 1000;

enum class SmtpReplyParse { Incomplete, Complete, Malformed };

// Reads one reply from the front of `received`: lines ended by "\r\n", each
// within 1000 bytes, "ddd-" continuing and "ddd " (or a bare "ddd") ending it,
// every line with the same code, at most 4096 bytes in all. On Complete,
// `consumed` is the reply's length in `received`.
SmtpReplyParse ParseSmtpReply(std::string_view received, SmtpReply& reply, std::size_t& consumed);

}  // namespace KX_MT_Service
