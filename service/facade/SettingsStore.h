#pragma once

#include <cstdint>
#include <string>

#include "commonlib/control/ServiceSettings.h"

namespace KX_MT_Service {

// Fills the record from the configuration, the size field included, and copies
// its enable_touch into `enableTouch`. Fields whose source is absent keep what
// the caller set where the record's layout says so. A TUIO port outside
// 0..65535, which the TUIO reader refuses, is given as the port of the same
// server in the shipped config.xml (as the caller set it when there is none).
bool FillSettings(ServiceSettings& settings);

// Writes the record into the configuration, saves, parses again and reloads the
// gesture server's options. A record whose host has no terminator or whose
// ports are out of range, or that changes an option whose element the file
// lacks (no element is made, so the file could not hold it), is refused whole
// (false, nothing applied). For any other record `enableTouch` takes its
// enable_touch, also when a later step fails.
// On false `why` gets one line saying why, to be said to the user.
bool ApplySettings(const ServiceSettings& settings, std::string* why = nullptr);

// The bound of the service's log file in bytes, from the configuration's
// record_option "log_limit_mb" (whole MiB, 0 for no bound); the logger's
// default when it is absent, or when it is not such a count (`valid` false).
std::uint64_t ConfiguredLogFileLimit(bool* valid = nullptr);

}  // namespace KX_MT_Service
