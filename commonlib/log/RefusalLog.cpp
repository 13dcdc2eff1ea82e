/*
 * Builds a refusal callback for one channel: each reason is said once on standard error and
 * reported through an InputComplaints object with a one-minute period.
 */
#include "commonlib/log/RefusalLog.h"

#include <memory>

#include "commonlib/log/InputComplaints.h"
#include "commonlib/log/OnceNotice.h"

namespace KX_MT_Service {
namespace {

constexpr std::uint64_t kRepeatPeriodMs = 60 * 1000;

}  // namespace

std::function<void(const std::string& reason)> RefusalLogger(const std::string& channel) {
    // Shared by every copy of the returned function, so all copies count repeats together.
    auto complaints = std::make_shared<InputComplaints>(kRepeatPeriodMs);
    return [channel, complaints](const std::string& reason) {
        SayOnce(channel + " refused: " + reason);
        complaints->Report(reason, " %s refused: %s\n", channel.c_str(), reason.c_str());
    };
}

}  // namespace KX_MT_Service
