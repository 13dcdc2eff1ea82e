#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/point/TouchPointData.h"
#include "commonlib/thread/DataHandlerThread.h"
#include "service/core/EdgeOptimization.h"
#include "service/facade/GestureLayerBindings.h"

namespace KX_MT_Service {

// The queue thread of single-screen points: each point passes the touch gate
// (which also feeds the gesture side) and, when allowed, goes to the digitizer
// it carries after the edge step. Runs apart from the device threads so that
// a slow digitizer never stalls a frame.
class TouchPointDataHandler : public DataHandlerThread<TouchPointData> {
public:
    // Run on the handler thread before the first and after the last of the
    // records handed over together, so that what the gate feeds can hold its
    // own hand-offs until then.
    struct HandOverHooks {
        std::function<void()> begin;
        std::function<void()> end;
    };

    explicit TouchPointDataHandler(TouchPointFunction gate, HandOverHooks hooks = {});
    ~TouchPointDataHandler() override;

    // Replaces the handler's own copy of the options, contacts included.
    void SetEdgeOptions(const EdgeOptimizationOptions& options);
    void SetCurrentApplication(const std::string& application);
    EdgeOptimizationOptions EdgeOptions() const;

protected:
    void handle(TouchPointData& record) override;
    void OnBatchBegin() override;
    void OnBatchEnd() override;

private:
    const TouchPointFunction gate_;
    const HandOverHooks hooks_;
    // The digitizers that hold their sends until the records taken together
    // are all handled; touched only by the handler thread.
    std::vector<std::shared_ptr<IDigitizerDevice>> held_;
    mutable std::mutex optionsLock_;
    EdgeOptimizationOptions edgeOptions_;
};

}  // namespace KX_MT_Service
