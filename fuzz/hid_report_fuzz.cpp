// A stream of input reports from a touch frame, through the frame protocol's
// decoder. The input is a firmware version (2 bytes) and then reports, each a
// length byte and that many bytes.
#include <cstddef>
#include <cstdint>

#include "commonlib/device/CUsbMTScreen.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "fuzz/FuzzSupport.h"
#include "platform/clock/FakeClock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    korvex_fuzz::ScratchFolder();
    if (size < 2) return 0;
    const std::uint16_t firmware = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    testing_device::FakeFrame frame(firmware);
    testing_device::RecordingScreen screen(frame.system, clock);
    if (screen.Open(testing_device::FramePath()) != 0) return 0;
    std::size_t at = 2;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t available = size - at < length ? size - at : length;
        screen.OnInputReport(data + at, available);
        at += available;
    }
    return 0;
}
