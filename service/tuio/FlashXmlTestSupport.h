#pragma once

#include <string>

namespace KX_MT_Service::flash_xml_test {

// One argument of a Flash XML message: its OSC type letter and its value as text.
inline std::string Arg(const std::string& type, const std::string& value) {
    return "<ARGUMENT TYPE=\"" + type + "\" VALUE=\"" + value + "\"/>";
}

}  // namespace KX_MT_Service::flash_xml_test
