#pragma once

#include <string>

#include "platform/process/ProcessControl.h"

namespace KX_MT_Service {

// The running program's folder with a trailing '/'.
std::string GetModuleDirectory();
std::string GetExeDirectory();

// The text after the last '/' or '\' (device paths keep the backslashes of
// their original form); the whole text when there is neither.
std::string GetFileNamePart(const std::string& path);

// The executable file name of process `pid`. False only when the process list
// cannot be read; `name` stays as it was when the process is not found.
bool GetProcessExeName(int pid, std::string& name);
// Opens the process for reading its details; logs and tries once more on failure.
bool OpenProcessForQuery(int pid, platform::ProcessHandle& handle);
// The full path of the process's executable.
bool GetProcessImagePath(int pid, std::string& path);
// The description and the file version from the image's version resource.
// Executables here carry no version resource: both are false and leave the text.
bool GetProcessFileDescription(int pid, std::string& text);
bool GetProcessFileVersion(int pid, std::string& text);

}  // namespace KX_MT_Service
