#pragma once

#include <memory>

#include "platform/digitizer/DigitizerReportSink.h"
#include "platform/hid/MemoryHidDevice.h"

namespace platform {

// The HID interface of one virtual digitizer: takes the open and the contact
// feature reports, checks them and hands them to its sink. It has no input or
// output reports and no strings beyond its description.
class VirtualDigitizerHid final : public MemoryHidDevice {
public:
    // `index` numbers the digitizer (its place in enumeration order).
    VirtualDigitizerHid(int index, std::shared_ptr<DigitizerReportSink> sink);
    // A digitizer interface presented under other ids (a frame's own digitizer).
    VirtualDigitizerHid(HidDeviceInfo info, std::shared_ptr<DigitizerReportSink> sink);

    static HidDeviceInfo InfoFor(int index);

protected:
    IoResult OnOutputReport(std::span<const std::uint8_t> report) override;
    IoResult OnSetFeature(std::span<const std::uint8_t> report) override;
    IoResult OnGetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) override;
    StringResult OnGetIndexedString(std::uint8_t index) override;

private:
    std::shared_ptr<DigitizerReportSink> sink_;
};

}  // namespace platform
