/*
 * Builds the wire texts of a report mail: the recipients, the Date value, the header block with
 * the opening of the text part, and the base64 text part. It also builds each attachment's part
 * header and the closing boundary. BuildMailHeader leaves the first part open, and each attachment
 * header begins with its own boundary line. The terminator closes the multipart body and ends the
 * data with a lone ".".
 */
#include "commonlib/mail/MailLayout.h"

#include <locale.h>

#include <cctype>
#include <ctime>
#include <string_view>

#include "commonlib/mail/Base64.h"

namespace KX_MT_Service {
namespace {

// Only spaces are trimmed; an all-blank text gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// The C locale is created once, on the first call, and reused, so %a and %b always give English
// names.
locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

// "abc,abcd" gives the pieces "abc" (3 characters, skipped) and "abcd" (kept). A trailing ","
// gives an empty piece, which is skipped too.
std::vector<std::string> RecipientAddresses(const std::string& toList) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = toList.find(',', start);
        const std::string_view piece =
            TrimBlanks(std::string_view(toList).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (piece.size() > 3) {
            addresses.emplace_back(piece);
        }
        if (comma == std::string::npos) {
            return addresses;
        }
        start = comma + 1;
    }
}

std::string FormatMailDate(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // If the local time cannot be computed, the date is empty.
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[64];
    // strftime_l returns 0 when the text would not fit in 64 bytes, which also gives an empty
    // string.
    const std::size_t length = strftime_l(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local, CLocale());
    return std::string(text, length);
}

std::string BuildMailHeader(const MailHeaderFields& fields) {
    std::string header;
    header += "Date: " + fields.date + "\r\n";
    header += "Reply-To: " + fields.from + "\r\n";
    header += "Return-Path: " + fields.from + "\r\n";
    header += "To: " + fields.toList + "\r\n";
    // The display name and subject go out as base64 encoded words, so UTF-8 in them survives the
    // header.
    header += "From: =?UTF-8?B?" + Base64Encode(fields.displayName) + "?= <" + fields.from + ">\r\n";
    header += "Subject: =?UTF-8?B?" + Base64Encode(fields.subject) + "?=\r\n";
    header += "MIME-Version: 1.0\r\n";
    // The empty line ends the mail header; the first boundary then opens the text part, whose own
    // header ends with an empty line.
    header += "Content-type:multipart/mixed;boundary=" + fields.boundary + "\r\n\r\n";
    header += "--" + fields.boundary + "\r\n";
    header += "Content-Transfer-Encoding: base64\r\n";
    header += "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n";
    return header;
}

std::string BuildTextPart(const std::string& from, const std::string& body) {
    // The "\n\n" is inside the encoded content, so it never reaches the wire as raw line ends.
    return Base64Lines("From: " + from + "\n\n" + body);
}

std::string AttachmentHeaderName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The check for bytes below 0x80 keeps isalnum off high bytes, so each byte of a UTF-8
        // letter becomes its own "_".
        const bool plain = (byte < 0x80 && std::isalnum(byte)) || c == '.' || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}

std::string BuildAttachmentPartHeader(const std::string& boundary, const std::string& format,
                                      const std::string& name) {
    std::string header = "--" + boundary + "\r\n";
    std::size_t start = 0;
    // Only "%s" is replaced: for "X: %s %d", the name goes in and "%d" stays. The search goes on
    // after the replaced pair.
    for (std::size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", start)) {
        header.append(format, start, at - start);
        header += name;
        start = at + 2;
    }
    header.append(format, start, std::string::npos);
    return header;
}

std::string BuildMailTerminator(const std::string& boundary) {
    // The closing boundary ends with "--", and the line "." ends the SMTP data.
    return "--" + boundary + "--\r\n\r\n.\r\n";
}

}  // namespace KX_MT_Service
