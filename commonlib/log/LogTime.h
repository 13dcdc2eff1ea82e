#pragma once

#include <ctime>
#include <string>

namespace KX_MT_Service {

// "%d_%02d_%02d_%02d_%02d_%02d" of the local time of `when`: year, month 1 to
// 12, day, hour, minute, second.
std::string MakeTimeStampName(std::time_t when);
// Reads the six numbers of a time-stamp name the way scanf reads that format,
// so trailing text such as ".log" is ignored; false when fewer than six are
// read or a number does not fit.
bool ParseTimeStampName(const std::string& text, std::tm& out);
// Signed whole hours from `first` to `second`, counted on year, month, day and
// hour only (minutes and seconds are ignored); negative when `second` is earlier.
int HoursBetween(const std::tm& first, const std::tm& second);

}  // namespace KX_MT_Service
