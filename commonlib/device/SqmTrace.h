#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace KX_MT_Service {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TraceFile = std::unique_ptr<std::FILE, FileCloser>;

// The work folder "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}" of the panel's and
// the device layer's traces and the tool's work files, with a trailing '/'. It
// is the user's own: in this system's state folder under the user's home
// ($XDG_STATE_HOME/korvex, by default ~/.local/state/korvex), where the traces
// outlive a session as they would in a temporary folder of the user. Empty
// when the user has no home folder.
std::string SqmTraceFolder();
// "<folder><name>.sqm" with the name made fit as below.
std::string SqmTracePath(const std::string& name);
// The folder exists as a real folder of this user that no one else may write to.
bool IsPrivateTraceFolder();
// Why the work folder is not used although it exists (a link, a folder of
// another user or one others may write to), or that there is none; empty when
// it is private or does not exist yet.
std::string WorkFolderRefusal();
// What an append does to a trace that has grown past 12 MiB - 1.
enum class TraceLimit {
    Truncate,  // starts it again, empty
    Refuse,    // takes nothing more
};
// Opens "<folder><name>.sqm" for appending. Null when the folder is missing or
// not this user's own (said once on standard error), or when the trace is full
// and `limit` refuses. Name characters other than letters and digits become '_'.
TraceFile OpenSqmTrace(const std::string& name, TraceLimit limit = TraceLimit::Truncate);
// Makes the trace folder and the folders above it (mode 0700) when they are
// missing; false when it cannot be made or is not a private folder of this
// user, with the reason in `error`. A refused folder is also said once on
// standard error.
bool MakeSqmTraceFolder(std::string* error = nullptr);
// Appends one line (the caller's text, its own line end included).
void WriteSqmTrace(const std::string& name, const std::string& text);

}  // namespace KX_MT_Service
