#pragma once

#include <string>

namespace KX_MT_Service {

// The parser configuration built into the program: the detection reads its
// settings from this text, not from a file. Built on first use, kept until exit.
const std::string& GetDefaultParserConfigXml();

}  // namespace KX_MT_Service
