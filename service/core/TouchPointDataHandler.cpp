#include "service/core/TouchPointDataHandler.h"

#include <utility>

#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service {

TouchPointDataHandler::TouchPointDataHandler(TouchPointFunction gate) : gate_(std::move(gate)) {
    SetThreadName("touch-out");
}

TouchPointDataHandler::~TouchPointDataHandler() {
    Stop();
}

void TouchPointDataHandler::SetEdgeOptions(const EdgeOptimizationOptions& options) {
    std::lock_guard<std::mutex> guard(optionsLock_);
    edgeOptions_ = options;
}

void TouchPointDataHandler::SetCurrentApplication(const std::string& application) {
    // The name guards itself; the handler thread may read it meanwhile.
    edgeOptions_.currentApplication.Set(application);
}

EdgeOptimizationOptions TouchPointDataHandler::EdgeOptions() const {
    std::lock_guard<std::mutex> guard(optionsLock_);
    return edgeOptions_;
}

void TouchPointDataHandler::handle(TouchPointData& record) {
    const bool pass = gate_ && gate_(record.id, record.type, record.x, record.y, record.w, record.h);
    if (!pass || !record.digitizer) {
        return;
    }
    std::int32_t x = record.x;
    std::int32_t y = record.y;
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        ApplyEdgeOptimisation(edgeOptions_, record, x, y);
    }
    record.digitizer->OnTouch(record.id, record.type, x, y, record.w, record.h);
}

}  // namespace KX_MT_Service
