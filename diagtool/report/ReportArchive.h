#pragma once

#include <string>
#include <vector>

namespace platform {
class Notifier;
}

namespace scopewell {

// What one inspection leaves for its report archive: files of the work folder
// (StateFolder.h), where they are read by name through the folder's descriptor.
struct ReportFiles {
    std::vector<std::string> reportFiles;  // the raw sample file
    std::string reportLogPath;
    std::vector<std::string> traces;  // the panel's traces; packed, then deleted
};

// Packs the files into "<serial>.vsr" (mode 0600) in the user's "Report"
// folder (no password, entries named after the files, in the order report
// files, log, traces), masks the archive's head, deletes the traces that were packed and
// empties the trace list. Files that cannot be read are left out; traces left
// out stay on disk. Returns the archive's path; empty, with nothing written,
// when the folder is not the user's own (shown as a "Warning"), and empty when
// the archive could not be written: a "Warning" (also said once on standard
// error) says "the report could not be saved to <path>: <why>", the traces
// stay, and an archive an earlier inspection left under the name is never
// handed on as this one.
std::string BuildReportArchive(const std::string& serial, ReportFiles& files, platform::Notifier& notifier);

}  // namespace scopewell
