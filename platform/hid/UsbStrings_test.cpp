/*
 * Checks the pure helpers and the early refusal of a reader for a device off USB. The helpers are
 * the string-descriptor decoder and the cache fallback. No device is opened.
 */
#include "platform/hid/UsbStrings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// {8, 3, ...} is a header plus three UTF-16LE units; {4, 3, 0xAC, 0x20} holds the single unit
// 0x20AC.
TEST(UsbStringsTest, DecodesStringDescriptors) {
    const struct {
        const char* name;
        Bytes bytes;
        std::u16string text;
    } good[] = {
        {"ascii", {8, 3, 'r', 0, 'v', 0, '1', 0}, u"rv1"},
        {"wide", {4, 3, 0xAC, 0x20}, u"\u20AC"},
        {"empty", {2, 3}, u""},
        {"bytes beyond bLength ignored", {4, 3, 'a', 0, 'b', 0}, u"a"},
        {"odd length drops the half unit", {5, 3, 'a', 0, 'b'}, u"a"},
    };
    for (const auto& c : good) {
        const StringResult result = DecodeStringDescriptor(c.bytes);
        EXPECT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
    }
    // {2} is shorter than a header; {10, 3, ...} claims 10 bytes but has 4; {1, 3} gives a bLength
    // below the 2-byte header.
    const struct {
        const char* name;
        Bytes bytes;
    } bad[] = {
        {"empty", {}},
        {"one byte", {2}},
        {"wrong type", {4, 2, 'a', 0}},
        {"length beyond data", {10, 3, 'a', 0}},
        {"length below header", {1, 3}},
    };
    for (const auto& c : bad) EXPECT_EQ(DecodeStringDescriptor(c.bytes).error, EPROTO) << c.name;
}

TEST(UsbStringsTest, FallsBackToCachedStringsOnlyWhenAccessIsDenied) {
    CachedUsbStrings cached;
    cached.manufacturerIndex = 1;
    cached.productIndex = 2;
    cached.serialIndex = 3;
    cached.manufacturer = u"Maker";
    cached.product = u"Frame";
    cached.serial = u"rv1234";

    EXPECT_EQ(FallBackToCachedString({EACCES, {}}, 3, cached).text, u"rv1234");
    EXPECT_EQ(FallBackToCachedString({EACCES, {}}, 2, cached).text, u"Frame");
    EXPECT_EQ(FallBackToCachedString({EACCES, {}}, 1, cached).text, u"Maker");
    EXPECT_TRUE(FallBackToCachedString({EACCES, {}}, 1, cached).ok());
    // Index 4 is not cached, so the EACCES answer comes back as it was. ENODEV and a successful
    // read are likewise passed through unchanged.
    EXPECT_EQ(FallBackToCachedString({EACCES, {}}, 4, cached).error, EACCES);
    EXPECT_EQ(FallBackToCachedString({ENODEV, {}}, 3, cached).error, ENODEV);
    EXPECT_EQ(FallBackToCachedString({0, u"device"}, 3, cached).text, u"device");

    CachedUsbStrings none;
    // An all-default cache has every index 0, but index 0 is never taken from the cache.
    EXPECT_EQ(FallBackToCachedString({EACCES, {}}, 0, none).error, EACCES);
}

TEST(UsbStringsTest, ReaderWithoutUsbDeviceRefuses) {
    // Bus and address -1 mean a non-USB device, so Read refuses before touching libusb.
    UsbStringReader reader(std::make_shared<UsbContext>(), -1, -1, {});
    EXPECT_EQ(reader.Read(3).error, ENOTSUP);
}

}  // namespace
}  // namespace platform
