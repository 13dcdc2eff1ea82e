// One control message from the panel, through the service's command dispatch.
#include <cstddef>
#include <cstdint>
#include <span>

#include "commonlib/log/ErrorLog.h"
#include "fuzz/FuzzSupport.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/ServiceContext.h"
#include "service/facade/GestureServerHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    // Every run starts from the shipped configuration in a fresh host; the
    // context's shutdown destroys the host again.
    const std::string configPath = korvex_fuzz::WriteScratchFile("config.xml", kDefaultConfigText);
    GetGestureServerHost().Config().Load(configPath);
    {
        ServiceContext context;
        context.DispatchControlMessage(std::span<const std::uint8_t>(data, size));
    }
    GetErrorLog().StopLog();
    return 0;
}
