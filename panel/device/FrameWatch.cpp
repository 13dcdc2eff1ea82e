/*
 * Forwards each arrival, collection arrival and removal that the CUsbHid base reports to the
 * matching handler given at construction; Start begins the watch, and the destructor stops it in
 * its body, before handlers_ is destroyed.
 */
#include "panel/device/FrameWatch.h"

namespace KX_MT_Service {

FrameWatch::FrameWatch(platform::HidSystem& system, Handlers handlers)
    : CUsbHid(system), handlers_(std::move(handlers)) {}

FrameWatch::~FrameWatch() {
    StopDeviceWatch();
}

void FrameWatch::Start() {
    StartDeviceWatch(kFrameVendorId, 0, kFrameUsagePage, kFrameUsage);
}

void FrameWatch::OnDeviceArrival(const std::u16string& path) {
    handlers_.arrival(path);
}

void FrameWatch::OnCollectionArrival(const std::u16string& path) {
    handlers_.collectionArrival(path);
}

void FrameWatch::OnDeviceRemoval(const std::u16string& path) {
    handlers_.removal(path);
}

}  // namespace KX_MT_Service
