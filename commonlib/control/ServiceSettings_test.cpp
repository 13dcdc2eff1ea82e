/*
 * Pins the 96-byte settings record against a hand-written golden copy, in both directions. Checks
 * that each int32 field moves only its own four bytes. Tests that short records are refused, and
 * so are hosts that leave no room for their terminator.
 */
#include "commonlib/control/ServiceSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

// A record written out by hand, field by field at its offset, little-endian.
const std::vector<std::uint8_t> kGolden = {
    // 0 size 96
    0x60, 0x00, 0x00, 0x00,
    // 4 log 1
    0x01, 0x00, 0x00, 0x00,
    // 8 data 0
    0x00, 0x00, 0x00, 0x00,
    // 12 tuio_support 1
    0x01, 0x00, 0x00, 0x00,
    // 16 host "10.0.0.7", padded with NUL to 32 bytes
    '1', '0', '.', '0', '.', '0', '.', '7', 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 48 UDP port 3333
    0x05, 0x0D, 0x00, 0x00,
    // 52 flash_tuio_support 1
    0x01, 0x00, 0x00, 0x00,
    // 56 TCP port 3000
    0xB8, 0x0B, 0x00, 0x00,
    // 60 bound_with_display 0
    0x00, 0x00, 0x00, 0x00,
    // 64 enable_self_checking 1
    0x01, 0x00, 0x00, 0x00,
    // 68 double-click optimisation 0
    0x00, 0x00, 0x00, 0x00,
    // 72 writing optimisation 0
    0x00, 0x00, 0x00, 0x00,
    // 76 enable_auto_scale 1
    0x01, 0x00, 0x00, 0x00,
    // 80 fps -1
    0xFF, 0xFF, 0xFF, 0xFF,
    // 84 enable_mouse_key_simulation 1
    0x01, 0x00, 0x00, 0x00,
    // 88 enable_touch 1
    0x01, 0x00, 0x00, 0x00,
    // 92 enable_global_gesture 0x01020304 (distinct bytes show the order)
    0x04, 0x03, 0x02, 0x01,
};

// The golden record as fields. The host bytes after the eight copied ones stay zero from
// value-initialisation, which matches the golden padding.
ServiceSettings GoldenFields() {
    ServiceSettings s;
    s.size = 96;
    s.log = 1;
    s.data = 0;
    s.tuio_support = 1;
    std::memcpy(s.host.data(), "10.0.0.7", 8);
    s.udp_port = 3333;
    s.flash_tuio_support = 1;
    s.tcp_port = 3000;
    s.bound_with_display = 0;
    s.enable_self_checking = 1;
    s.dbclick_optimize_enable = 0;
    s.writing_optimize_enable = 0;
    s.enable_auto_scale = 1;
    s.fps = -1;
    s.enable_mouse_key_simulation = 1;
    s.enable_touch = 1;
    s.enable_global_gesture = 0x01020304;
    return s;
}

// Keeps the golden table itself at the record size before the other tests rely on it.
TEST(ServiceSettingsTest, GoldenRecordIsNinetySixBytes) {
    EXPECT_EQ(kGolden.size(), kServiceSettingsSize);
}

TEST(ServiceSettingsTest, PackMatchesGoldenBytes) {
    const auto packed = PackSettings(GoldenFields());
    // Every byte must match, including the host padding.
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.end()), kGolden);
}

TEST(ServiceSettingsTest, UnpackReadsEveryFieldAtItsOffset) {
    ServiceSettings s;
    ASSERT_TRUE(UnpackSettings(kGolden, s));
    const ServiceSettings want = GoldenFields();
    EXPECT_EQ(s.size, want.size);
    EXPECT_EQ(s.log, want.log);
    EXPECT_EQ(s.data, want.data);
    EXPECT_EQ(s.tuio_support, want.tuio_support);
    // Comparing the std::array checks all 32 host bytes, NUL padding included.
    EXPECT_EQ(s.host, want.host);
    EXPECT_EQ(s.udp_port, want.udp_port);
    EXPECT_EQ(s.flash_tuio_support, want.flash_tuio_support);
    EXPECT_EQ(s.tcp_port, want.tcp_port);
    EXPECT_EQ(s.bound_with_display, want.bound_with_display);
    EXPECT_EQ(s.enable_self_checking, want.enable_self_checking);
    EXPECT_EQ(s.dbclick_optimize_enable, want.dbclick_optimize_enable);
    EXPECT_EQ(s.writing_optimize_enable, want.writing_optimize_enable);
    EXPECT_EQ(s.enable_auto_scale, want.enable_auto_scale);
    EXPECT_EQ(s.fps, want.fps);
    EXPECT_EQ(s.enable_mouse_key_simulation, want.enable_mouse_key_simulation);
    EXPECT_EQ(s.enable_touch, want.enable_touch);
    EXPECT_EQ(s.enable_global_gesture, want.enable_global_gesture);
}

// Catches a table entry with a wrong offset or member that the golden record could miss, such as
// two zero-valued fields swapped.
TEST(ServiceSettingsTest, EachFieldLandsOnlyAtItsOwnOffset) {
    // One field at a time set to a marker: only its four bytes may change.
    struct Case {
        std::int32_t ServiceSettings::*field;
        std::size_t offset;
    };
    const Case cases[] = {
        {&ServiceSettings::size, 0},
        {&ServiceSettings::log, 4},
        {&ServiceSettings::data, 8},
        {&ServiceSettings::tuio_support, 12},
        {&ServiceSettings::udp_port, 48},
        {&ServiceSettings::flash_tuio_support, 52},
        {&ServiceSettings::tcp_port, 56},
        {&ServiceSettings::bound_with_display, 60},
        {&ServiceSettings::enable_self_checking, 64},
        {&ServiceSettings::dbclick_optimize_enable, 68},
        {&ServiceSettings::writing_optimize_enable, 72},
        {&ServiceSettings::enable_auto_scale, 76},
        {&ServiceSettings::fps, 80},
        {&ServiceSettings::enable_mouse_key_simulation, 84},
        {&ServiceSettings::enable_touch, 88},
        {&ServiceSettings::enable_global_gesture, 92},
    };
    for (const Case& c : cases) {
        ServiceSettings s;
        // Distinct bytes make the order visible: little-endian puts D4 at the offset and A1 three
        // bytes after it.
        s.*c.field = static_cast<std::int32_t>(0xA1B2C3D4u);
        const auto packed = PackSettings(s);
        // Every other byte, the host included, must stay zero as in a default record.
        for (std::size_t i = 0; i < kServiceSettingsSize; ++i) {
            std::uint8_t want = 0;
            if (i == c.offset) want = 0xD4;
            if (i == c.offset + 1) want = 0xC3;
            if (i == c.offset + 2) want = 0xB2;
            if (i == c.offset + 3) want = 0xA1;
            ASSERT_EQ(packed[i], want) << "field at " << c.offset << ", byte " << i;
        }
        ServiceSettings back;
        // Unpacking the packed record must give the marker back in the same member.
        ASSERT_TRUE(UnpackSettings(packed, back));
        EXPECT_EQ(back.*c.field, static_cast<std::int32_t>(0xA1B2C3D4u)) << c.offset;
    }
}

TEST(ServiceSettingsTest, ShortInputIsRefused) {
    ServiceSettings s;
    s.log = 7;
    // 95 bytes, one short of a record.
    const std::vector<std::uint8_t> shortRecord(kGolden.begin(), kGolden.end() - 1);
    EXPECT_FALSE(UnpackSettings(shortRecord, s));
    // A refused record writes no field.
    EXPECT_EQ(s.log, 7);
}

TEST(ServiceSettingsTest, HostMustLeaveRoomForItsTerminator) {
    struct Case {
        std::size_t length;
        bool fits;
    };
    // Lengths 0 and 31 leave room for the terminator; 32 fills the field and 40 overruns it.
    for (const Case c : {Case{0, true}, Case{31, true}, Case{32, false}, Case{40, false}}) {
        ServiceSettings s;
        // Filling with 'x' first shows that an accepted host clears the rest of the field.
        s.host.fill('x');
        const std::string host(c.length, 'h');
        EXPECT_EQ(SetSettingsHost(s, host), c.fits) << c.length;
        std::string back;
        if (c.fits) {
            ASSERT_TRUE(GetSettingsHost(s, back));
            EXPECT_EQ(back, host);
            // The tail after the text must be NUL, not the old 'x' bytes.
            for (std::size_t i = c.length; i < kSettingsHostSize; ++i) {
                EXPECT_EQ(s.host[i], '\0') << i;
            }
        } else {
            // A refused host leaves the field as it was.
            EXPECT_FALSE(GetSettingsHost(s, back));
            // One byte stands for the whole field: the 'x' fill is still in place.
            EXPECT_EQ(s.host[0], 'x');
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
