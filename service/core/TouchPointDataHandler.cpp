/*
 * Runs touch records on their own handler thread. Each record goes through the gate, and then,
 * when it is allowed and carries a digitizer, through the edge step and on to that digitizer.
 * Within one batch each digitizer is held on its first record and released at the batch end, with
 * the optional hooks run around the batch.
 */
#include "service/core/TouchPointDataHandler.h"

#include <algorithm>
#include <utility>

#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service {

TouchPointDataHandler::TouchPointDataHandler(TouchPointFunction gate, HandOverHooks hooks)
    : gate_(std::move(gate)), hooks_(std::move(hooks)) {
    SetThreadName("touch-out");
    SetLimit(kOutsideRecordQueueLimit);
}

TouchPointDataHandler::~TouchPointDataHandler() {
    // Stop runs here, before the gate, the hooks and held_ are destroyed.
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
    // An empty gate counts as a refusal. The gate sees the raw position before any edge change.
    const bool pass = gate_ && gate_(record.id, record.type, record.x, record.y, record.w, record.h);
    if (!pass || !record.digitizer) {
        return;
    }
    // The edge step moves copies, so only the digitizer gets the changed position. It runs under
    // the lock because it also updates the options, for example activeContacts.
    std::int32_t x = record.x;
    std::int32_t y = record.y;
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        ApplyEdgeOptimisation(edgeOptions_, record, x, y);
    }
    // A digitizer is held only on its first record of the batch, so it gets one hold and one
    // release per batch.
    if (std::find(held_.begin(), held_.end(), record.digitizer) == held_.end()) {
        record.digitizer->HoldSends();
        held_.push_back(record.digitizer);
    }
    record.digitizer->OnTouch(record.id, record.type, x, y, record.w, record.h);
}

void TouchPointDataHandler::OnBatchBegin() {
    if (hooks_.begin) hooks_.begin();
}

void TouchPointDataHandler::OnBatchEnd() {
    // Releases come before the end hook, and clearing held_ lets the next batch start empty.
    for (const std::shared_ptr<IDigitizerDevice>& digitizer : held_) digitizer->ReleaseSends();
    held_.clear();
    if (hooks_.end) hooks_.end();
}

}  // namespace KX_MT_Service
