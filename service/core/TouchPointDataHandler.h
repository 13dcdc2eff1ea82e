#pragma once

#include <mutex>
#include <string>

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
    explicit TouchPointDataHandler(TouchPointFunction gate);
    ~TouchPointDataHandler() override;

    // Replaces the handler's own copy of the options, contacts included.
    void SetEdgeOptions(const EdgeOptimizationOptions& options);
    void SetCurrentApplication(const std::string& application);
    EdgeOptimizationOptions EdgeOptions() const;

protected:
    void handle(TouchPointData& record) override;

private:
    const TouchPointFunction gate_;
    mutable std::mutex optionsLock_;
    EdgeOptimizationOptions edgeOptions_;
};

}  // namespace KX_MT_Service
