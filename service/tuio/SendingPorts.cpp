#include "service/tuio/SendingPorts.h"

#include <algorithm>

namespace KX_MT_Service {

void SendingPorts::Add(std::uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    ports_.push_back(port);
}

void SendingPorts::Remove(std::uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = std::find(ports_.begin(), ports_.end(), port);
    if (found != ports_.end()) ports_.erase(found);
}

bool SendingPorts::Contains(std::uint16_t port) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

}  // namespace KX_MT_Service
