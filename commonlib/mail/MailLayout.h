#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace KX_MT_Service {

// The texts of one report mail as they go on the wire.

// The addresses of a To list: cut at every ",", each piece trimmed of blanks;
// pieces of 3 characters or fewer are skipped.
std::vector<std::string> RecipientAddresses(const std::string& toList);

// "%a, %d %b %Y %H:%M:%S %z" of the local time, in the C locale whatever the
// program's locale, with the real offset from UTC.
std::string FormatMailDate(std::chrono::system_clock::time_point when);

struct MailHeaderFields {
    std::string date;
    std::string from;
    std::string displayName;
    std::string toList;
    std::string subject;
    std::string boundary;
};

// Date, Reply-To, Return-Path, To, From, Subject, MIME-Version and the
// multipart Content-type, then the opening of the text part. Display name and
// Subject are UTF-8, as encoded words.
std::string BuildMailHeader(const MailHeaderFields& fields);

// The text part's content: base64 of "From: " + from + "\n\n" + body in lines.
std::string BuildTextPart(const std::string& from, const std::string& body);

// The attachment's name in its part header: the text after the last "/", every
// character but letters, digits, ".", "-" and "_" made "_" (names come from the
// file system and may hold line breaks or quotes).
std::string AttachmentHeaderName(const std::string& path);

inline constexpr const char* kDefaultAttachmentHeaderFormat =
    "Content-Type: application/octet-stream;name=%s\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=%s\r\n\r\n";

// "--" + boundary + "\r\n" + the format with every "%s" replaced by `name`
// (the format is never handed to printf).
std::string BuildAttachmentPartHeader(const std::string& boundary, const std::string& format,
                                      const std::string& name);

// The closing boundary and the end of the data: "--" + boundary + "--\r\n\r\n.\r\n".
std::string BuildMailTerminator(const std::string& boundary);

}  // namespace KX_MT_Service
