/*
 * Presents one virtual digitizer as an in-memory HID interface. InfoFor gives each index its own
 * device path along with the digitizer's ids and caps. Feature writes are checked by the shared
 * decoder before being passed to the sink. Output reports, feature reads and indexed strings other
 * than a set serial fail.
 */
#include "platform/digitizer/VirtualDigitizerHid.h"

#include <cerrno>
#include <cstdio>

#include "platform/digitizer/DigitizerReports.h"
#include "platform/hid/DevicePath.h"
#include "platform/hid/HidTypes.h"

namespace platform {

namespace {

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

HidDeviceInfo VirtualDigitizerHid::InfoFor(int index) {
    char instance[32];
    // "%04d" pads the index to four digits, so index 3 gives instance text ending in "0003" and
    // different indices get different paths.
    std::snprintf(instance, sizeof(instance), "1&kxvd&%04d", index);
    HidDeviceInfo info;
    info.path = BuildDevicePath({u"hid", kDigitizerVendorId, kVirtualDigitizerProductId, -1, 0, Ascii(instance),
                                 kHidInterfaceClass});
    info.description = u"Korvex Virtual Digitizer";
    info.attributes = {kDigitizerVendorId, kVirtualDigitizerProductId, 0x0100};
    // The feature report length is the digitizer report length; the input and output lengths are
    // 0.
    info.caps = {kDigitizerUsagePage, kDigitizerUsage, 0, 0, static_cast<std::uint16_t>(kDigitizerReportLength)};
    return info;
}

VirtualDigitizerHid::VirtualDigitizerHid(int index, std::shared_ptr<DigitizerReportSink> sink)
    : VirtualDigitizerHid(InfoFor(index), std::move(sink)) {}

VirtualDigitizerHid::VirtualDigitizerHid(HidDeviceInfo info, std::shared_ptr<DigitizerReportSink> sink)
    : MemoryHidDevice(std::move(info)), sink_(std::move(sink)) {}

IoResult VirtualDigitizerHid::OnOutputReport(std::span<const std::uint8_t>) {
    return {IoStatus::Failed, 0, EINVAL};
}

IoResult VirtualDigitizerHid::OnSetFeature(std::span<const std::uint8_t> report) {
    // Decoding here tells a malformed report (EINVAL) apart from a valid one the sink refuses
    // (EIO).
    if (DecodeDigitizerReport(report).kind == DigitizerReportKind::Invalid) return {IoStatus::Failed, 0, EINVAL};
    if (!sink_->OnFeatureReport(report)) return {IoStatus::Failed, 0, EIO};
    // On success the whole report counts as transferred.
    return {IoStatus::Ok, report.size(), 0};
}

IoResult VirtualDigitizerHid::OnGetFeature(std::uint8_t, std::span<std::uint8_t>) {
    return {IoStatus::Failed, 0, EINVAL};
}

StringResult VirtualDigitizerHid::OnGetIndexedString(std::uint8_t index) {
    // String 3 is the serial number; only a frame's own digitizer has one.
    if (index == 3 && !Info().serial.empty()) return {0, Info().serial};
    // EPIPE for every other index, and for a digitizer without a serial.
    return {EPIPE, {}};
}

}  // namespace platform
