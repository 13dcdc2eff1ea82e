/*
 * Checks that BuildDevicePath and ParseDevicePath agree on one lower-case path layout. The tests
 * cover building from parts, refusing parts that cannot be written, parsing any letter case back
 * into lower-case parts, and rejecting malformed paths. They also cover the ASCII-only case
 * folding that comparisons rely on. Each test starts from one valid set of parts and changes a
 * single field, so a failure points at that field.
 */
#include "platform/hid/DevicePath.h"

#include <gtest/gtest.h>

#include "platform/hid/HidTypes.h"

namespace platform {
namespace {

// Valid baseline for an HID collection on interface 0, collection 1; its built form is the
// expected string in the first test, and the other tests copy it and alter one field.
DevicePathParts FrameInterface() {
    DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = 0x7EB4;
    parts.productId = 0x8E73;
    parts.interfaceNumber = 0;
    parts.collectionNumber = 1;
    parts.instance = u"3&1.4&0";
    parts.interfaceClass = kHidInterfaceClass;
    return parts;
}

TEST(DevicePathTest, BuildsLowerCaseWindowsStylePath) {
    EXPECT_EQ(BuildDevicePath(FrameInterface()),
              u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col01#3&1.4&0#{4d1e55b2-f16f-11cf-88cb-001111000030}");

    // The builder lower-cases bus and class, writes the interface number as two hex digits (0x1A
    // gives "mi_1a"), and leaves out the "&col" part when the collection number is 0.
    DevicePathParts bulk = FrameInterface();
    bulk.bus = u"USB";
    bulk.interfaceNumber = 0x1A;
    bulk.collectionNumber = 0;
    bulk.instance = u"3&1.4&1";
    bulk.interfaceClass = u"{07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}";
    EXPECT_EQ(BuildDevicePath(bulk), u"\\\\?\\usb#vid_7eb4&pid_8e73&mi_1a#3&1.4&1#{07243a85-e5a0-4cec-8a32-eb3a1b30add8}");

    // Interface number -1 drops the "&mi_" part, while collection 12 is written in decimal as
    // "col12", not in hex.
    DevicePathParts plain = FrameInterface();
    plain.interfaceNumber = -1;
    plain.collectionNumber = 12;
    EXPECT_EQ(BuildDevicePath(plain),
              u"\\\\?\\hid#vid_7eb4&pid_8e73&col12#3&1.4&0#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

TEST(DevicePathTest, RefusesPartsThatWouldBreakThePath) {
    const struct {
        const char* name;
        void (*spoil)(DevicePathParts&);
    } cases[] = {
        {"instance with #", [](DevicePathParts& p) { p.instance = u"a#b"; }},
        {"instance with backslash", [](DevicePathParts& p) { p.instance = u"a\\b"; }},
        {"empty instance", [](DevicePathParts& p) { p.instance.clear(); }},
        {"empty bus", [](DevicePathParts& p) { p.bus.clear(); }},
        {"class without braces", [](DevicePathParts& p) { p.interfaceClass = u"4d1e55b2"; }},
        {"interface number too big", [](DevicePathParts& p) { p.interfaceNumber = 256; }},
        {"collection number too big", [](DevicePathParts& p) { p.collectionNumber = 100; }},
    };
    // A fresh baseline per case keeps one spoiled field from leaking into the next; 256 is refused
    // because "mi_" holds two hex digits (at most 0xFF), and 100 because "col" holds two decimal
    // digits.
    for (const auto& c : cases) {
        DevicePathParts parts = FrameInterface();
        c.spoil(parts);
        EXPECT_TRUE(BuildDevicePath(parts).empty()) << c.name;
    }
}

TEST(DevicePathTest, ParsesAnyCaseAndRoundTrips) {
    const std::u16string upper =
        u"\\\\?\\HID#VID_7EB4&PID_8E73&MI_00&COL01#3&1.4&0#{4D1E55B2-F16F-11CF-88CB-001111000030}";
    auto parts = ParseDevicePath(upper);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->bus, u"hid");
    EXPECT_EQ(parts->vendorId, 0x7EB4);
    EXPECT_EQ(parts->productId, 0x8E73);
    EXPECT_EQ(parts->interfaceNumber, 0);
    EXPECT_EQ(parts->collectionNumber, 1);
    EXPECT_EQ(parts->instance, u"3&1.4&0");
    EXPECT_EQ(parts->interfaceClass, kHidInterfaceClass);

    // Rebuilding the parsed parts yields the input with only its ASCII letters lowered, since the
    // parser already lower-cased every part.
    const std::u16string rebuilt = BuildDevicePath(*parts);
    EXPECT_TRUE(EqualsIgnoringCase(rebuilt, upper));
    EXPECT_EQ(rebuilt, LowerAscii(upper));

    // Shortest accepted form: with no "&mi_" or "&col" part the numbers come back as -1 and 0, and
    // the one-letter class "{c}" in braces is accepted.
    auto noInterface = ParseDevicePath(u"\\\\?\\hid#vid_0001&pid_0002#x#{c}");
    ASSERT_TRUE(noInterface.has_value());
    EXPECT_EQ(noInterface->interfaceNumber, -1);
    EXPECT_EQ(noInterface->collectionNumber, 0);
}

TEST(DevicePathTest, RejectsMalformedPaths) {
    const char16_t* bad[] = {
        u"",
        u"hid#vid_7eb4&pid_8e73#x#{c}",                   // no \\?\ prefix
        u"\\\\?\\hid#vid_7eb4&pid_8e73#x",                 // no class
        u"\\\\?\\hid#vid_7eb4&pid_8e73#x#c",               // class without braces
        u"\\\\?\\hid#vid_7eb4#x#{c}",                      // no pid
        u"\\\\?\\hid#vid_7eb&pid_8e73#x#{c}",              // short vid
        u"\\\\?\\hid#vid_7eg4&pid_8e73#x#{c}",             // not hexadecimal
        u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_0#x#{c}",        // short mi
        u"\\\\?\\hid#vid_7eb4&pid_8e73&col1a#x#{c}",       // collection not decimal
        u"\\\\?\\hid#vid_7eb4&pid_8e73&col00#x#{c}",       // collections count from 1
        u"\\\\?\\hid#vid_7eb4&pid_8e73&rev_0100#x#{c}",    // unknown part
        u"\\\\?\\hid#vid_7eb4&pid_8e73##{c}",              // empty instance
        u"\\\\?\\hid#vid_7eb4&pid_8e73#x#y#{c}",           // extra field
    };
    for (const char16_t* path : bad) {
        EXPECT_FALSE(ParseDevicePath(path).has_value()) << LowerAscii(path).size();
    }
}

TEST(DevicePathTest, ComparesIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(EqualsIgnoringCase(u"\\\\?\\HID#VID_7EB4", u"\\\\?\\hid#vid_7eb4"));
    EXPECT_FALSE(EqualsIgnoringCase(u"vid_7eb4", u"vid_7eb5"));
    EXPECT_FALSE(EqualsIgnoringCase(u"vid_7eb4", u"vid_7eb4&"));
    EXPECT_FALSE(EqualsIgnoringCase(u"\u00C4", u"\u00E4"));
    EXPECT_EQ(LowerAscii(u"MI_00&COL01\u00C4"), u"mi_00&col01\u00C4");
}

}  // namespace
}  // namespace platform
