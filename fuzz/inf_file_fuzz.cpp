// One driver package's INF text, through the reader the driver store opens packages with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/driverstore/InfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = korvex_fuzz::AsText(data, size);
    const std::optional<platform::InfFile> inf = platform::InfFile::Parse(text);
    if (!inf) return 0;
    // An opened text keeps its exact bytes and always has its signature.
    if (inf->Bytes() != text || !inf->Value("version", "SIGNATURE")) std::abort();
    if (const auto* files = inf->Section("SourceDisksFiles")) {
        for (const platform::InfLine& line : *files) {
            if (line.key.find('\n') != std::string::npos || line.value.find('\n') != std::string::npos) std::abort();
        }
    }
    return 0;
}
