/*
 * Encodes bytes as base64 and can also cut the encoding into CRLF-ended lines of 256 characters.
 * Each group of 3 bytes becomes 4 characters. A trailing 1 or 2 bytes are padded with "=".
 */
#include "commonlib/mail/Base64.h"

#include <cstddef>

namespace KX_MT_Service {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 256;

}  // namespace

std::string Base64Encode(std::string_view data) {
    std::string out;
    // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= data.size(); at += 3) {
        // The casts to unsigned char keep bytes of 0x80 and above from sign-extending into the
        // higher bits.
        const unsigned value = static_cast<unsigned char>(data[at]) << 16 |
                               static_cast<unsigned char>(data[at + 1]) << 8 |
                               static_cast<unsigned char>(data[at + 2]);
        out += kAlphabet[value >> 18 & 63];
        out += kAlphabet[value >> 12 & 63];
        out += kAlphabet[value >> 6 & 63];
        out += kAlphabet[value & 63];
    }
    // One leftover byte gives two characters and "==", as "f" gives "Zg=="; two bytes give three
    // characters and "=".
    const std::size_t rest = data.size() - at;
    if (rest > 0) {
        unsigned value = static_cast<unsigned char>(data[at]) << 16;
        if (rest == 2) {
            value |= static_cast<unsigned char>(data[at + 1]) << 8;
        }
        out += kAlphabet[value >> 18 & 63];
        out += kAlphabet[value >> 12 & 63];
        out += rest == 2 ? kAlphabet[value >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Lines(std::string_view data) {
    const std::string encoded = Base64Encode(data);
    std::string out;
    // The reserve allows two bytes of "\r\n" for each full line plus one more pair for the last
    // piece.
    out.reserve(encoded.size() + (encoded.size() / kLineLength + 1) * 2);
    std::size_t at = 0;
    for (; at + kLineLength <= encoded.size(); at += kLineLength) {
        out.append(encoded, at, kLineLength);
        out += "\r\n";
    }
    out.append(encoded, at, std::string::npos);
    out += "\r\n";
    return out;
}

}  // namespace KX_MT_Service
