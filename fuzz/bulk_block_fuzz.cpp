// Blocks from the bulk interface of a light-model frame, read by the bulk
// channel's threads after the frame's property. The input is a model choice
// (1 byte) and then blocks, each a 2-byte little-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rig's header asserts with the test framework's macros.
#include <gtest/gtest.h>

#include "commonlib/device/bulk/BulkTestSupport.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    korvex_fuzz::ScratchFolder();
    if (size < 1) return 0;
    struct Model {
        const char* version;
        std::uint16_t firmware;
    };
    // A plain light model, its power-check variant, a reset model and one that
    // sends intervals.
    static const Model kModels[] = {{"04.01.00", 0x0401}, {"04.01.04", 0x0401}, {"10.01.00", 0x1001},
                                    {"11.01.00", 0x1101}, {"12.01.00", 0x1201}};
    const Model& model = kModels[data[0] % std::size(kModels)];

    SimFrameConfig frame;
    frame.serial = "FUZZ00000001";
    frame.firmware = model.firmware;
    frame.ledsX = 20;
    frame.ledsY = 12;
    frame.widthMm = 200;
    frame.heightMm = 120;
    frame.axesX = 3;
    frame.axesY = 3;
    frame.offsetX = 1;
    frame.offsetY = 1;
    testing_bulk::BulkRig rig(model.version, u"FUZZ00000001", frame);
    if (rig.screen->Open(testing_device::FramePath()) != 0) return 0;
    std::vector<std::uint8_t> records;
    FrameReportEncoder::AppendPropertyRecord(records, rig.Property());
    for (const HidReport& report : FrameReportEncoder::StreamReports(records)) rig.device->DeliverInputReport(report);
    if (!rig.screen->WaitForProperties(1)) return 0;
    rig.screen->Bulk().SignalGo();

    std::size_t at = 1;
    while (size - at >= 2) {
        const std::size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        const std::size_t available = size - at < length ? size - at : length;
        rig.bulk->Push(std::vector<std::uint8_t>(data + at, data + at + available));
        at += available;
        testing_bulk::WaitUntil([&] { return rig.bulk->Pending() == 0; });
    }
    return 0;
}
