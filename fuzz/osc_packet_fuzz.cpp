// One UDP packet to the TUIO input: an OSC message or bundle, through the
// client's packet handler and on to the touch records it yields.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/clock/FakeClock.h"
#include "service/tuio/TuioClient.h"
#include "service/tuio/TuioTimeStamp.h"
#include "service/tuio/UdpTuioClientWrapper.h"

namespace {

void CountRecord(const KX_MT_Service::TouchPointData*, void* user) {
    ++*static_cast<std::size_t*>(user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    korvex_fuzz::ScratchFolder();
    static platform::FakeClock clock;
    TUIO::TuioTimeStamp::SetClock(&clock);

    std::size_t records = 0;
    UdpTuioClientWrapper wrapper({}, &clock);
    wrapper.SetCallback(&CountRecord, &records);
    TUIO::TuioClient client("", 0);
    client.AddListener(&wrapper);
    // The same packet twice: the second meets the sessions the first opened.
    for (int i = 0; i < 2; ++i) {
        client.HandlePacket(reinterpret_cast<const char*>(data), size);
        clock.AdvanceMs(5);
    }
    return 0;
}
