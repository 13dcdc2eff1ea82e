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
// Opens "<folder><name>.sqm" for appending, or empty when it has grown past
// 12 MiB - 1. Null when the folder is missing or not this user's own. Name
// characters other than letters and digits become '_'.
TraceFile OpenSqmTrace(const std::string& name);
// Appends one line (the caller's text, its own line end included).
void WriteSqmTrace(const std::string& name, const std::string& text);

}  // namespace KX_MT_Service
