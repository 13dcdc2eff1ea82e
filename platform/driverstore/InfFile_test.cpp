/*
 * Tests InfFile::Parse and its lookups: a CRLF package with comments, quotes and a repeated
 * section, both signature styles with and without a byte-order mark, the exact error for each
 * refused text, and the size limit at its edge.
 */
#include "platform/driverstore/InfFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Keeps embedded NUL bytes: the length comes from the array (minus its terminator), not from the
// first NUL.
template <std::size_t N>
std::string Raw(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Covers a comment before any section, CRLF endings, a quoted key holding a space, a bare entry, a
// ';' inside quotes, and a second [SOURCEDISKSFILES] header in other letter case that merges with
// the first.
const std::string kPackage =
    "; touch frame package\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"   ; the style\r\n"
    "Class=HIDClass\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "kxtouch.sys = 1,,\r\n"
    "\"kx filter.dll\" = 1\r\n"
    "readme.txt\r\n"
    "[install]\r\n"
    "AddReg = Touch.Reg\r\n"
    "Comment = \"a;b\" ; cut here\r\n"
    "[SOURCEDISKSFILES]\r\n"
    "late.bin=2\r\n";

TEST(InfFile, ReadsSectionsLinesAndValues) {
    std::string error;
    const auto inf = InfFile::Parse(kPackage, &error);
    ASSERT_TRUE(inf) << error;
    EXPECT_EQ(inf->Bytes(), kPackage);

    // Sections of one name, in any case, are one; bare entries are keys.
    const std::vector<InfLine>* files = inf->Section("sourcedisksfiles");
    ASSERT_NE(files, nullptr);
    std::vector<std::string> keys;
    for (const InfLine& line : *files) keys.push_back(line.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kxtouch.sys", "kx filter.dll", "readme.txt", "late.bin"}));
    // A value is kept as written, trailing commas included; a bare entry's value is empty.
    EXPECT_EQ((*files)[0].value, "1,,");
    EXPECT_EQ((*files)[2].value, "");

    EXPECT_EQ(inf->Value("INSTALL", "addreg"), "Touch.Reg");
    // The quotes stay in the value, and the ';' between them is not taken as a comment.
    EXPECT_EQ(inf->Value("Install", "Comment"), "\"a;b\"");
    EXPECT_EQ(inf->Value("Version", "Signature"), "\"$Windows NT$\"");
    EXPECT_EQ(inf->Section("Strings"), nullptr);
    EXPECT_EQ(inf->Value("Install", "CopyFiles"), std::nullopt);
    EXPECT_EQ(inf->Value("Missing", "Class"), std::nullopt);
}

TEST(InfFile, OpensBothStylesWithOrWithoutByteOrderMark) {
    for (const std::string text : {"[Version]\nSignature=\"$Chicago$\"\n", "[version]\nsignature=$WINDOWS NT$\n",
                                   "\xEF\xBB\xBF[Version]\nSignature=\"$Windows NT$\"\n[Gr\xC3\xBC\xC3\x9F" "e]\n"}) {
        SCOPED_TRACE(text);
        std::string error;
        const auto inf = InfFile::Parse(text, &error);
        ASSERT_TRUE(inf) << error;
        EXPECT_EQ(inf->Bytes(), text);
    }
}

TEST(InfFile, RefusesWhatIsNoPackageText) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "no \"Signature\" in [Version]"},
        {"[Version]\nClass=HIDClass\n", "no \"Signature\" in [Version]"},
        {"[Strings]\nSignature=\"$Windows NT$\"\n", "no \"Signature\" in [Version]"},
        {"[Version]\nSignature=\"$Windows 95$\"\n", "unknown signature \"$Windows 95$\""},
        {"[Version]\nSignature=;\"$Chicago$\"\n", "unknown signature "},
        {"Signature=$Chicago$\n[Version]\n", "line 1: text before the first section"},
        {"[Version]\nSignature=$Chicago$\n[Install\n", "line 3: a section name without ']'"},
        {"[Version]\n[ ]\n", "line 2: an empty section name"},
        {Raw("[Version]\nSignature=$Chicago$\n\0"), "holds a NUL byte"},
        {"[Version]\nSignature=$Chicago$\n; \xC0\xAF\n", "not UTF-8 text"},
        {"[Version]\nSignature=$Chicago$\n; \xED\xA0\x80\n", "not UTF-8 text"},
        {"[Version]\nSignature=$Chicago$\n; \xE2\x82\n", "not UTF-8 text"},
        {Raw("\xFF\xFE[\0V\0"), "holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(InfFile::Parse(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(InfFile, OpensUpToOneMebibyte) {
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n";
    // Exactly kMaxBytes long and accepted; one more leading blank goes over and is refused.
    std::string text = head + std::string(InfFile::kMaxBytes - head.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), InfFile::kMaxBytes);
    EXPECT_TRUE(InfFile::Parse(text));

    text.insert(0, " ");
    std::string error;
    EXPECT_FALSE(InfFile::Parse(text, &error));
    EXPECT_EQ(error, "larger than 1048576 bytes");
}

}  // namespace
}  // namespace platform
