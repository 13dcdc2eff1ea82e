#pragma once

#include <future>
#include <memory>

#include "commonlib/loop/EventLoop.h"

namespace KX_MT_Service::panel_testing {

// Runs `work` on the thread of a running loop and waits for its answer.
template <typename Work>
auto RunOnLoop(EventLoop& loop, Work work) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(work);
    auto answer = task->get_future();
    loop.Post([task] { (*task)(); });
    answer.wait();
    return answer.get();
}

}  // namespace KX_MT_Service::panel_testing
