#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace KX_MT_Service::panel_testing {

// Writes a stand-in program at `path` that writes its arguments, one a line,
// to `record` and ends; the record appears whole, never half written.
inline void WriteArgumentRecorder(const std::string& path, const std::string& record) {
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << record << ".tmp\nmv " << record
                        << ".tmp " << record << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace KX_MT_Service::panel_testing
