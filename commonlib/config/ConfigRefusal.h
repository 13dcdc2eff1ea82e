#pragma once

#include <functional>
#include <string>

namespace KX_MT_Service {

// A value of a configuration file that a reader refuses (outside its range, no
// usable pattern): logged as " <text>" after "[ERROR]:" every time, and handed
// as <text> to the notice the program set, if any. The service sets one that
// says it on standard error, since its log is off as shipped.
void SetConfigRefusalNotice(std::function<void(const std::string&)> notice);
void RefuseConfigValue(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace KX_MT_Service
