#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace KX_MT_Service {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TraceFile = std::unique_ptr<std::FILE, FileCloser>;

// The trace folder "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}" under $TMPDIR (or
// /tmp), with a trailing '/'.
std::string SqmTraceFolder();
// "<folder><name>.sqm" with the name made fit as below.
std::string SqmTracePath(const std::string& name);
// The folder exists as a real folder of this user that no one else may write to.
bool IsPrivateTraceFolder();
// What an append does to a trace that has grown past 12 MiB - 1.
enum class TraceLimit {
    Truncate,  // starts it again, empty
    Refuse,    // takes nothing more
};
// Opens "<folder><name>.sqm" for appending. Null when the folder is missing or
// not this user's own, or when the trace is full and `limit` refuses. Name
// characters other than letters and digits become '_'.
TraceFile OpenSqmTrace(const std::string& name, TraceLimit limit = TraceLimit::Truncate);
// Makes the trace folder (mode 0700) when it is missing; false when it cannot
// be made or is not a private folder of this user.
bool MakeSqmTraceFolder();
// Appends one line (the caller's text, its own line end included).
void WriteSqmTrace(const std::string& name, const std::string& text);

}  // namespace KX_MT_Service
