// One invoke message from a gesture-server peer, parsed, read through every
// accessor and written back, and the written text parsed again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "service/gesture/server/ExternalCallCodec.h"

namespace {

using KX_MT_Service::CallArgument;

void ReadEveryWay(const CallArgument& value) {
    try {
        value.ToInt();
    } catch (const KX_MT_Service::CallArgumentTypeError&) {
    }
    try {
        value.ToDouble();
        value.ToBool();
        value.ToString();
    } catch (const KX_MT_Service::CallArgumentTypeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    korvex_fuzz::ScratchFolder();
    CallArgumentList arguments;
    std::string name;
    if (!ParseInvokeXml(korvex_fuzz::AsText(data, size), arguments, name)) return 0;
    std::string written;
    for (const CallArgument& argument : arguments) {
        ReadEveryWay(argument);
        written += EncodeXmlValue(argument);
    }
    CallArgumentList again;
    std::string againName;
    ParseInvokeXml(BuildInvokeXml(name, written), again, againName);
    return 0;
}
