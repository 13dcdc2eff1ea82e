// One text from the Flash XML peer, through the input's frame parser.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/clock/FakeClock.h"
#include "service/tuio/FlashTuioClientWrapper.h"
#include "service/tuio/TuioTimeStamp.h"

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
    FlashTuioClientWrapper client({}, &clock);
    client.SetCallback(&CountRecord, &records);
    // The same text twice: the second meets the sessions the first opened.
    for (int i = 0; i < 2; ++i) {
        client.OnMessage(korvex_fuzz::AsText(data, size));
        clock.AdvanceMs(5);
    }
    return 0;
}
