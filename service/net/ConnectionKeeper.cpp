#include "service/net/ConnectionKeeper.h"

#include <chrono>
#include <utility>

#include "platform/clock/Clock.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// How often the keeper looks whether the connection is still up (real time:
// a fake clock in tests moves only when the test moves it).
constexpr auto kLookEvery = std::chrono::milliseconds(50);

}  // namespace

ConnectionKeeper::ConnectionKeeper(platform::Clock& clock, Links links, std::string threadName)
    : clock_(clock), links_(std::move(links)), threadName_(std::move(threadName)) {}

ConnectionKeeper::~ConnectionKeeper() { Stop(); }

void ConnectionKeeper::Start(bool up) {
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable()) return;
    stop_ = false;
    // The owner's attempt was made now.
    const std::uint64_t attempted = clock_.NowMs();
    thread_ = std::thread([this, up, attempted] {
        platform::NameCurrentThread(threadName_);
        Run(up, attempted);
    });
}

void ConnectionKeeper::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) ending.join();
}

void ConnectionKeeper::Run(bool up, std::uint64_t lastAttempt) {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
        guard.unlock();
        if (up && !links_.isUp()) {
            up = false;
            links_.lost();
        }
        const std::uint64_t now = clock_.NowMs();
        if (!up && now - lastAttempt >= kRetryMs) {
            lastAttempt = now;
            up = links_.connect() == 0;
        }
        guard.lock();
        wake_.wait_for(guard, kLookEvery, [this] { return stop_; });
    }
}

}  // namespace KX_MT_Service
