/*
 * Tests the base64 encoder against the standard vectors and the line rule. Each line-rule case
 * encodes counting bytes, splits the result at CRLF and compares the line lengths. It also checks
 * that the joined lines equal the unbroken encoding. The byte counts around 189 and 192 probe the
 * point where the encoding reaches exactly 256 characters and an empty last line appears.
 */
#include "commonlib/mail/Base64.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

// The bytes count 0 to 255 and repeat, so NUL and high bytes appear in the data.
std::string CountingBytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i % 256);
    }
    return bytes;
}

// The last two cases reach "+" and "/" of the alphabet and include bytes at or above 0x80 and a
// NUL.
TEST(Base64Test, StandardVectors) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {std::string("\xfb\xef", 2), "++8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in), c.out) << "input length " << c.in.size();
    }
}

// Cuts an encoded text at its "\r\n" ends; every line must be ended so.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // An empty text gives no lines, while "\r\n" alone gives one empty line.
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line at " << at;
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Both 191 and 192 bytes encode to 64 groups, which is 256 characters, so they give one full line
// and an empty one. 300 bytes give 400 characters, which is 256 plus 144.
TEST(Base64Test, LineRule) {
    const struct {
        std::size_t bytes;
        std::vector<std::size_t> lineLengths;
    } cases[] = {
        {0, {0}},          {1, {4}},           {2, {4}},          {3, {4}},
        {189, {252}},      {191, {256, 0}},    {192, {256, 0}},    {193, {256, 4}},   {300, {256, 144}},
        {384, {256, 256, 0}}, {385, {256, 256, 4}},
    };
    for (const auto& c : cases) {
        const std::string data = CountingBytes(c.bytes);
        const std::string text = Base64Lines(data);
        const std::vector<std::string> lines = Lines(text);
        std::vector<std::size_t> lengths;
        std::string joined;
        for (const auto& line : lines) {
            lengths.push_back(line.size());
            joined += line;
        }
        EXPECT_EQ(lengths, c.lineLengths) << c.bytes << " bytes";
        EXPECT_EQ(joined, Base64Encode(data)) << c.bytes << " bytes";
    }
    EXPECT_EQ(Base64Lines(""), "\r\n");
    EXPECT_EQ(Base64Lines("foo"), "Zm9v\r\n");
    const std::string twoLines = Base64Lines(CountingBytes(192));
    // The 260-character text ends with the last 8 characters of the full line, its "\r\n" and the
    // empty line's "\r\n".
    EXPECT_EQ(twoLines.substr(248), "uru8vb6/\r\n\r\n");
}

}  // namespace
}  // namespace KX_MT_Service
