#include "commonlib/mail/EmailAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// Both the narrow and the wide checks must give every answer.
void ExpectAddress(const std::string& text, bool valid) {
    EXPECT_EQ(IsValidEmailAddress(text), valid) << '"' << text << '"';
    EXPECT_EQ(IsAddress(StringToWideString(text)), valid) << "wide \"" << text << '"';
}

void ExpectList(const std::string& text, bool valid) {
    EXPECT_EQ(IsValidEmailList(text), valid) << '"' << text << '"';
    EXPECT_EQ(IsAddressList(StringToWideString(text)), valid) << "wide \"" << text << '"';
}

TEST(EmailAddressTest, SingleAddresses) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a@b.c", true},          // one character in each place
        {"   a@b.c", true},       // blanks before
        {"a@b.c   ", true},       // blanks after: the last non-blank is what counts
        {"a b@c d.e", true},      // blanks inside are not checked
        {"first.last@host.example", true},
        {"ab@cd.", false},        // the "." is the last character
        {"ab@cd.  ", false},      // ... also before trailing blanks
        {"@a.b", false},          // nothing before the "@"
        {"  @a.b", false},
        {"a@.b", false},          // "." right after the "@"
        {"a@b", false},           // no "." after the "@"
        {"a.b@c", false},         // the only "." is before the "@"
        {"ab.c", false},          // no "@"
        {"", false},
        {"   ", false},
        {"a@b.c\r\nRCPT TO:<x@y.z>", false},  // line breaks would end the command
        {"a@b.c\n", false},
        {"a@b.c\r", false},
        {"a\t@b.c", false},
        {"a@b.c\x7f", false},
        {"j\xc3\xb6rg@b\xc3\xa4r.example", true},  // UTF-8 letters are no control characters
    };
    for (const auto& c : cases) {
        ExpectAddress(c.text, c.valid);
    }
    EXPECT_FALSE(IsValidEmailAddress(std::string("a@b.c\0d", 7)));
    EXPECT_FALSE(IsAddress(std::u16string(u"a@b.c\0d", 7)));
    EXPECT_FALSE(IsAddressList(std::u16string(u"a@b.c,\0d@e.f", 13)));
}

TEST(EmailAddressTest, Lists) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a@b.c", true},
        {"a@b.c,d@e.f", true},
        {"a@b.c, d@e.f", true},     // ";" plus a blank, after the dialogs turned ";" into ","
        {"a@b.c ,d@e.f", true},     // a piece is taken as it stands, trailing blanks included
        {" a@b.c,d@e.f", true},
        {"a@b.c,", true},           // a trailing "," is accepted
        {"a@b.c,   ", true},
        {"a@b.c,,d@e.f", false},    // two commas in a row
        {",a@b.c", false},
        {"a@b.c,d@e.", false},
        {"a@b.,d@e.f", false},
        {"a@b.c,@e.f", false},
        {"", false},                // no address at all
        {"  ", false},
        {",", false},
        {"a@b.c,\r\nd@e.f", false},
        {"a@b.c,d@e.f\n", false},
    };
    for (const auto& c : cases) {
        ExpectList(c.text, c.valid);
    }
}

TEST(EmailAddressTest, AddressFieldsReadSemicolonsAsCommas) {
    const struct {
        std::string text;
        AddressField result;
        std::string after;
    } cases[] = {
        {"a@b.c; d@e.f", AddressField::Valid, "a@b.c, d@e.f"},
        {"a@b.c;", AddressField::Valid, "a@b.c,"},
        {"a@b.c;;d@e.f", AddressField::Invalid, "a@b.c,,d@e.f"},
        {"", AddressField::Empty, ""},
        {" ", AddressField::Invalid, " "},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(CheckAddressField(text), c.result) << '"' << c.text << '"';
        EXPECT_EQ(text, c.after);
    }
}

}  // namespace
}  // namespace KX_MT_Service
