#pragma once

#include <string>
#include <string_view>

#include "platform/registry/RegistryTree.h"

namespace platform {

// The registry file's text:
//   <registry>
//     <key hive="LocalMachine" path="software\korvex">
//       <value name="cali_count_frames" type="dword" data="10"/>
//       <value name="restore_app_path_2" type="string" data="/opt/korvex/panel"/>
//       <value name="blob" type="binary" data="0aff"/>
//     </key>
//   </registry>
// A string holding characters that XML cannot carry unchanged (control
// characters, carriage returns) is written as hex with encoding="hex".
std::string RegistryToXml(const RegistryTree& tree);

// Parses a registry file. Anything unexpected (an empty file, bad XML, an unknown element,
// hive or type, a number out of range, odd hex) fails the whole load with
// `error` set, so that a later save cannot drop what was not understood.
bool RegistryFromXml(std::string_view text, RegistryTree* tree, std::string* error);

}  // namespace platform
