#pragma once

#include <initializer_list>
#include <string>

#include "service/gesture/server/ExternalCallCodec.h"

namespace KX_MT_Service::gesture_test {

// The invoke message of the touch call `name` with integer arguments.
inline std::string Touch(const char* name, std::initializer_list<int> values) {
    std::string arguments;
    for (int v : values) arguments += EncodeXmlInteger(v);
    return BuildInvokeXml(name, arguments);
}

}  // namespace KX_MT_Service::gesture_test
