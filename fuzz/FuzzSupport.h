#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex_fuzz {

// The private folder of this process for everything a target writes. Made on
// the first call, which also points the program folder, the runtime folder, the
// settings store and the simulated frames into it, hides any X display and
// quiets the standard streams, so that no run touches the machine's own files,
// devices or screen.
const std::string& ScratchFolder();

inline std::string AsText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes `text` to `name` in the scratch folder and returns the file's path.
std::string WriteScratchFile(const std::string& name, const std::string& text);

}  // namespace korvex_fuzz
