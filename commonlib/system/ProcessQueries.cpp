/*
 * Process and program-folder queries over the current system environment's process control. Each
 * process query returns false when the environment has no process control, and it writes its
 * output only when it returns true. A failed open is logged through the error log. The
 * version-resource queries report nothing.
 */
#include "commonlib/system/ProcessQueries.h"

#include "commonlib/log/ErrorLog.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/files/ProgramFolder.h"

namespace KX_MT_Service {

std::string GetModuleDirectory() {
    return platform::ProgramFolder();
}

std::string GetExeDirectory() {
    return platform::ProgramFolder();
}

std::string GetFileNamePart(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    // A trailing separator yields an empty name, as with "ends/".
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool GetProcessExeName(int pid, std::string& name) {
    platform::ProcessControl* processes = CurrentSystemEnvironment().processes;
    if (processes == nullptr) {
        return false;
    }
    const auto list = processes->ListProcesses();
    if (!list) {
        return false;
    }
    // Returns true even when no entry matches, leaving name untouched; the first matching entry
    // wins.
    for (const platform::ProcessEntry& entry : *list) {
        if (entry.pid == pid) {
            name = entry.exeName;
            break;
        }
    }
    return true;
}

bool OpenProcessForQuery(int pid, platform::ProcessHandle& handle) {
    platform::ProcessControl* processes = CurrentSystemEnvironment().processes;
    if (processes == nullptr) {
        return false;
    }
    int error = 0;
    if (auto opened = processes->OpenForQuery(pid, error)) {
        handle = std::move(*opened);
        return true;
    }
    GetErrorLog().LogError(" ***** get app error,@@:%s, lookup process privilege \n",
                           ErrorLogImpl::FormatSystemError(error).c_str());
    // The same open is made again; if it fails, its error code replaces the one logged above.
    if (auto opened = processes->OpenForQuery(pid, error)) {
        handle = std::move(*opened);
        return true;
    }
    GetErrorLog().LogError(" ***** after look up privilege, get app error,@@:%s \n",
                           ErrorLogImpl::FormatSystemError(error).c_str());
    return false;
}

bool GetProcessImagePath(int pid, std::string& path) {
    platform::ProcessControl* processes = CurrentSystemEnvironment().processes;
    if (processes == nullptr) {
        return false;
    }
    auto image = processes->ImagePath(pid);
    if (!image) {
        return false;
    }
    path = std::move(*image);
    return true;
}

// Both version queries ignore their arguments and leave the text as it was.
bool GetProcessFileDescription(int, std::string&) {
    return false;
}

bool GetProcessFileVersion(int, std::string&) {
    return false;
}

}  // namespace KX_MT_Service
