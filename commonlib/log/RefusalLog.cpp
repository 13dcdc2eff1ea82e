#include "commonlib/log/RefusalLog.h"

#include <memory>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/LogRateLimiter.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/log/OutsideText.h"

namespace KX_MT_Service {
namespace {

constexpr std::uint64_t kRepeatPeriodMs = 60 * 1000;

}  // namespace

std::function<void(const std::string& reason)> RefusalLogger(const std::string& channel) {
    auto limiter = std::make_shared<LogRateLimiter>(GetErrorLog().GetClock(), kRepeatPeriodMs);
    return [channel, limiter](const std::string& reason) {
        SayOnce(channel + " refused: " + reason);
        GetErrorLog().LogErrorLimited(*limiter, reason, " %s refused: %s\n", channel.c_str(),
                                      OutsideText(reason).c_str());
    };
}

}  // namespace KX_MT_Service
