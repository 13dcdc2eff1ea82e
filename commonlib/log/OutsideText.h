#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KX_MT_Service {

// Outside text (from peers, devices, files) longer than this is cut in the log.
inline constexpr std::size_t kOutsideTextLimit = 256;

// `text` made safe to stand inside one log line: control characters become
// \n, \r, \t or \xHH, bytes that are not UTF-8 become \xHH, and text beyond
// `limit` bytes is cut and marked with the full length, so no peer can forge
// a log entry or flood the log with one message.
std::string OutsideText(std::string_view text, std::size_t limit = kOutsideTextLimit);

}  // namespace KX_MT_Service
