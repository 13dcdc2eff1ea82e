#pragma once

#include <string>

#include "platform/clock/Clock.h"
#include "platform/service/ServiceControl.h"

namespace scopewell {

// Starts the service unless it runs or is on its way, waiting (on the clock)
// while it makes progress; true when it runs.
bool StartServiceAndWait(platform::ServiceControl& services, platform::Clock& clock, const std::string& name,
                         std::string& error);
// Stops the service's active dependents, then the service, within 30 s of the
// clock; true when it has stopped.
bool StopServiceAndWait(platform::ServiceControl& services, platform::Clock& clock, const std::string& name,
                        std::string& error);

}  // namespace scopewell
