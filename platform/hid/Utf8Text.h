#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 from the kernel and udev to UTF-16; each bad sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace platform
