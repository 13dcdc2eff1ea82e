#pragma once

#include <functional>
#include <string>

namespace KX_MT_Service {

// A sink for the refusals of a local channel (a runtime dir of the wrong mode
// or owner, a peer of another user): each is logged as an error with its
// reason. A refused channel is tried again and again, so one reason is logged
// at most once a minute, with the count of repeats. Each reason also reaches
// standard error once, so that it is seen with logging off.
std::function<void(const std::string& reason)> RefusalLogger(const std::string& channel);

}  // namespace KX_MT_Service
