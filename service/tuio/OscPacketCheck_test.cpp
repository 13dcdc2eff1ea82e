/*
 * Table tests for OscMessageFits and OscBundleFits. Each case builds its bytes from small helpers:
 * big-endian words, NUL-padded strings, messages on the address /tuio/2Dcur and bundles with time
 * tag 1. The test compares the check's answer with the expected one and names the case when they
 * differ. The last checks show how the depth limit decides whether a bad bundle nested deep inside
 * is looked into.
 */
#include "service/tuio/OscPacketCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace TUIO {
namespace {

// The value's four bytes, most significant first, as the check reads a size: Word(20) gives the
// bytes 0, 0, 0, 20.
std::string Word(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

// An OSC string: the text, its NUL and NULs up to a multiple of four.
std::string Padded(const std::string& text) {
    std::string out = text;
    out.push_back('\0');
    while (out.size() % 4 != 0) out.push_back('\0');
    return out;
}

// The address takes 12 bytes (11 characters and a NUL), then the padded tags, then the argument
// bytes exactly as given, so a case can make them too short or malformed.
std::string Message(const std::string& tags, const std::string& arguments) {
    return Padded("/tuio/2Dcur") + Padded(tags) + arguments;
}

// The head takes 16 bytes: "#bundle" with its NUL, then the 8-byte time tag made of Word(0) and
// Word(1).
std::string Bundle(const std::string& elements) { return Padded("#bundle") + Word(0) + Word(1) + elements; }

// Puts the content's size in front of it: a 20-byte message becomes Word(20) followed by its 20
// bytes.
std::string Element(const std::string& content) { return Word(static_cast<std::uint32_t>(content.size())) + content; }

TEST(OscPacketCheckTest, MessagesFitOnlyWhenEveryArgumentIsInside) {
    const std::string set = Padded("set") + Word(3) + Word(0x3F000000) + Word(0x3E800000) + Word(0) + Word(0) + Word(0);
    struct Case {
        const char* name;
        std::string bytes;
        bool fits;
    };
    // In "every sized kind" the 12 tags and their NUL are padded to 16 bytes, followed by 20 bytes
    // for the five 4-byte kinds, 24 for the three 8-byte kinds, two padded strings and a 5-byte
    // blob padded to 8. In "blob without its size" the string fills the message, which leaves
    // fewer than four bytes for the blob's size.
    const Case cases[] = {
        {"alive", Message(",sii", Padded("alive") + Word(1) + Word(2)), true},
        {"set", Message(",sifffff", set), true},
        {"address alone", Padded("/tuio/2Dcur"), true},
        {"no arguments", Message(",", ""), true},
        {"arguments of no size", Message(",TFNI", ""), true},
        {"every sized kind",
         Message(",ifcrmhtdsSb", std::string(5 * 4 + 3 * 8, '\0') + Padded("a") + Padded("b") + Word(5) +
                                     std::string("12345\0\0\0", 8)),
         true},
        {"blob that fills the rest", Message(",b", Word(4) + "data"), true},
        {"empty", "", false},
        {"size not a multiple of four", Padded("/tuio/2Dcur") + "xy", false},
        {"address never ends", std::string("/tuio/2Dcur/xyz"), false},
        {"address padded with junk", std::string("/a\0x", 4) + Padded(","), false},
        {"tags without the comma", Padded("/tuio/2Dcur") + Padded("sii"), false},
        {"tags never end", Padded("/tuio/2Dcur") + ",sss", false},
        {"int past the end", Message(",ii", Word(1)), false},
        {"double past the end", Message(",d", Word(1)), false},
        {"string never ends", Message(",s", "unterminated"), false},
        {"string padded with junk", Message(",s", std::string("ab\0x", 4)), false},
        {"blob size past the end", Message(",b", Word(5) + "data"), false},
        {"blob claiming 54 MB", Message(",bb", Word(54 * 1024 * 1024) + Word(54 * 1024 * 1024)), false},
        {"blob claiming 4 GB", Message(",b", Word(0xFFFFFFFFu)), false},
        {"blob without its size", Message(",sb", Padded("x")), false},
        {"unknown tag", Message(",x", Word(1)), false},
        {"array", Message(",[i]", Word(1)), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OscMessageFits(c.bytes.data(), c.bytes.size()), c.fits) << c.name;
    }
}

TEST(OscPacketCheckTest, BundlesFitOnlyWhenEveryElementSizeIsInside) {
    const std::string message = Message(",i", Word(1));
    struct Case {
        const char* name;
        std::string bytes;
        bool fits;
    };
    // In "size not a multiple of four" the element claims 6 of the message's 20 bytes. In "size
    // cut short" the two extra bytes make the bundle 42 bytes long, so its total size already
    // fails the multiple-of-four test.
    const Case cases[] = {
        {"not a bundle", message, true},
        {"two messages", Bundle(Element(message) + Element(message)), true},
        {"no elements", Bundle(""), true},
        {"nested", Bundle(Element(Bundle(Element(message)))), true},
        {"head cut short", Padded("#bundle") + Word(0), false},
        {"another head", Padded("#bundlx") + Word(0) + Word(1), false},
        {"size past the end", Bundle(Word(static_cast<std::uint32_t>(message.size() + 4)) + message), false},
        {"negative size", Bundle(Word(0xFFFFFFFCu) + message), false},
        {"size not a multiple of four", Bundle(Word(6) + message), false},
        {"size cut short", Bundle(Element(message) + std::string(2, '\0')), false},
        {"nested size past the end", Bundle(Element(Bundle(Word(0x7FFFFFFCu) + message))), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OscBundleFits(c.bytes.data(), c.bytes.size(), 8), c.fits) << c.name;
    }
    // Bundles deeper than their reader goes are left unread, so not looked into.
    std::string deep = Bundle(Word(0x7FFFFFFCu) + message);
    // After three wraps the bad bundle lies three levels in. With maxDepth 3 it is reached with
    // maxDepth 0 and still checked. With maxDepth 2 it is reached with -1 and passed unread.
    for (int depth = 0; depth < 3; ++depth) deep = Bundle(Element(deep));
    EXPECT_FALSE(OscBundleFits(deep.data(), deep.size(), 3));
    EXPECT_TRUE(OscBundleFits(deep.data(), deep.size(), 2));
}

}  // namespace
}  // namespace TUIO
