#pragma once

#include <string>
#include <string_view>

namespace KX_MT_Service {

// Base64 of RFC 4648 (standard alphabet, "=" fill) as one unbroken run.
std::string Base64Encode(std::string_view data);

// Base64 of `data` cut into lines of 256 characters, each ended by "\r\n"; the
// rest after the last full line, even when empty, gets its own "\r\n", so an
// encoding whose length is a multiple of 256 ends with an empty line.
std::string Base64Lines(std::string_view data);

}  // namespace KX_MT_Service
