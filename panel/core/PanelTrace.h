#pragma once

#include <string>

namespace KX_MT_Service {

// Appends "<time stamp>: <text>" to "common.sqm" in the work folder, which is
// made private (0700) on first use. A full trace (12 MiB) takes nothing more.
void WritePanelTrace(const std::string& text);

// Writes "[ERROR]:" and the text to standard error: the panel keeps no log file.
void WritePanelError(const std::string& text);
// Writes the text to standard error.
void WritePanelLog(const std::string& text);

}  // namespace KX_MT_Service
