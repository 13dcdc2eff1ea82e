#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/control/ServiceSettings.h"

namespace KX_MT_Service {

inline constexpr const char* kPlatformVersionText = "4.1308.1.9172";
inline constexpr const char* kPlatformBuildTime = "Sep 25 2013 17:06:22";

inline constexpr std::size_t kVersionBlockSize = 136;
inline constexpr std::size_t kParamReplyPadding = 40;
inline constexpr std::size_t kTransformRecordSize = 136;
inline constexpr std::size_t kScreenCalibrationRecordSize = 168;
inline constexpr std::size_t kMultiDisplayCellSize = 40;
inline constexpr std::size_t kDeviceInfoRecordSize = 32;

// Name, NUL, serial with its 2-byte NUL, then the int32: the head every status
// reply starts with.
MessageBuilder BuildControlReplyHead(std::string_view name, const std::u16string& serial, std::int32_t value);

std::array<std::uint8_t, kVersionBlockSize> MakeVersionBlock();
std::vector<std::uint8_t> BuildVersionReply();
std::vector<std::uint8_t> BuildParamReply(const ServiceSettings& settings);

// A 4x4 matrix of the wire as 16 doubles, element 0 first.
using WireMatrix = std::array<double, 16>;
WireMatrix ReadWireMatrix(std::span<const std::uint8_t, 128> bytes);
bool AllFinite(const WireMatrix& matrix);

}  // namespace KX_MT_Service
