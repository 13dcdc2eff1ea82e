// A parser configuration text ("parsercfg.xml"), read for a frame whose serial
// picks a per-frame child.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commonlib/detect/settings/ParserSettingsReader.h"
#include "commonlib/log/ErrorLog.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    korvex_fuzz::ScratchFolder();
    const std::string text = korvex_fuzz::AsText(data, size);
    for (const char* serial : {"", "TS0012345678", "ab"}) {
        ParserSettings settings;
        ParserScreenKeys screen;
        LoadParserSettingsFromText(text, settings, "parsercfg.xml", screen, serial);
    }
    return 0;
}
