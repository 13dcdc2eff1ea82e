#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KX_MT_Service {

// Bytes of outside text (from peers, devices, files) kept in the log; the
// rest is cut.
inline constexpr std::size_t kOutsideTextLimit = 1024;

// `text` made safe to stand inside one log line: control characters become
// \n, \r, \t or \xHH, bytes that are not UTF-8 become \xHH, and the characters
// that end a line or turn the direction of text for some readers (the C1
// controls, U+2028, U+2029, the bidirectional marks, embeddings, overrides
// and isolates) become \uHHHH. Text beyond `limit` bytes is cut before it is
// escaped, so no escape is ever split, and is marked with its own full
// length. So no peer can forge a log entry or flood the log with one message.
std::string OutsideText(std::string_view text, std::size_t limit = kOutsideTextLimit);

// `text` (already escaped) cut to at most `limit` bytes and marked "...",
// never inside an escape or a UTF-8 sequence; unchanged when it fits.
std::string CutEscapedText(std::string_view text, std::size_t limit);

}  // namespace KX_MT_Service
