#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commonlib/control/ServiceSettings.h"

namespace KX_MT_Service {

using ControlMessage = std::vector<std::uint8_t>;

// The reasons an open or close carries and its reply brings back.
inline constexpr std::int32_t kReasonPlain = 0;
inline constexpr std::int32_t kReasonReopen = 1;
inline constexpr std::int32_t kReasonCalibration = 2;

// One cell of "SetMultiDisplayScreenTrans": row, column and four reference
// points (x, y) in the 0..32768 space.
struct MultiDisplayCell {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::array<std::int32_t, 8> points{};
};

// The 168-byte calibration record of one composite member.
struct ScreenCalibrationRecord {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::array<double, 16> matrix{};
    std::array<double, 4> rectangle{};  // left, right, top, bottom in its monitor
};

// The commands of the panel in their wire form: name, NUL, payload of
// little-endian int32 values, UTF-16LE texts with a 2-byte NUL and records.
ControlMessage EncodeGetVersion();
ControlMessage EncodeGetParam();
ControlMessage EncodeSetParam(const ServiceSettings& settings);
ControlMessage EncodeOpenUsb(const std::u16string& path, const std::u16string& serial, std::int32_t reason);
ControlMessage EncodeCloseUsb(const std::u16string& serial, std::int32_t reason);
ControlMessage EncodeGetHardwareProperty();
// The transform record: int32 136, int32 0, the 16 matrix elements.
ControlMessage EncodeSetTrans(const std::array<double, 16>& matrix);
// Nothing for an empty cell list or one that does not fit one message.
std::optional<ControlMessage> EncodeSetMultiDisplayScreenTrans(std::span<const MultiDisplayCell> cells);
ControlMessage EncodeSetSingleScreenCfg(const std::u16string& serial, const ScreenCalibrationRecord& record,
                                        std::int32_t digitizerId);
ControlMessage EncodeOpenComposite(const std::u16string& path, const std::u16string& serial, std::int32_t reason);
ControlMessage EncodeCloseComposite(const std::u16string& serial, std::int32_t reason);
ControlMessage EncodeDisplayChanged(std::int32_t follow);
ControlMessage EncodeRescale(const std::u16string& serial);
ControlMessage EncodeQueryDevScaled(const std::u16string& serial);
ControlMessage EncodeUpdateScaledDev(const std::u16string& serial);
ControlMessage EncodeSetDevHeight(const std::u16string& serial, std::int32_t height);
ControlMessage EncodeQueryDevHeight(const std::u16string& serial);
ControlMessage EncodeQuit();

}  // namespace KX_MT_Service
