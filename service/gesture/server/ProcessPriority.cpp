/*
 * Maps a priority class onto a nice value for the calling process, or onto the FIFO scheduler for
 * realtime.
 */
#include "service/gesture/server/ProcessPriority.h"

#include <sched.h>
#include <sys/resource.h>

#include "service/config/ServerOptions.h"

namespace KX_MT_Service {

bool SetOwnProcessPriority(std::int32_t priorityClass) {
    int nice = 0;
    switch (priorityClass) {
        case kPriorityIdle: nice = 19; break;
        case kPriorityNormal: nice = 0; break;
        case kPriorityHigh: nice = -10; break;
        case kPriorityRealtime: {
            sched_param param{};
            // Realtime takes the lowest FIFO priority; pid 0 means this process.
            param.sched_priority = sched_get_priority_min(SCHED_FIFO);
            return sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        }
        // Unknown classes change nothing.
        default: return false;
    }
    return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

}  // namespace KX_MT_Service
