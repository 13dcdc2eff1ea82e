#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commonlib/event/EventValue.h"
#include "platform/clock/Clock.h"
#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

// Categories of device status records that also raise a box.
inline constexpr std::int32_t kStatusConfiguration = 6;
inline constexpr std::int32_t kStatusPower = 7;

// What a device status record does beside the status line: a configuration
// file that failed to load and a power supply too low raise a box (the power
// box at most once a minute, however often it is reported), and the power
// state goes to the panel trace.
class DeviceStatusAlerts {
public:
    static constexpr std::uint64_t kPowerBoxSpacingMs = 60000;

    struct Links {
        platform::Clock& clock;
        platform::Notifier& notifier;
        // One line of the panel trace.
        std::function<void(const std::string&)> trace;
    };

    explicit DeviceStatusAlerts(Links links) : links_(std::move(links)) {}

    void OnStatus(const EventValue& status);

private:
    Links links_;
    std::optional<std::uint64_t> lastPowerBoxMs_;
};

}  // namespace KX_MT_Service
