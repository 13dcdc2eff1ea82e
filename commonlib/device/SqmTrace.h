#pragma once

#include <cstdio>
#include <string>

#include "platform/files/FolderStream.h"

namespace KX_MT_Service {

using TraceFile = platform::FileStream;

// The work folder "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}" of the panel's and
// the device layer's traces and the tool's work files, with a trailing '/'. It
// is the user's own: in this system's state folder under the user's home
// ($XDG_STATE_HOME/korvex, by default ~/.local/state/korvex), where the traces
// outlive a session as they would in a temporary folder of the user. Empty
// when the user has no home folder.
std::string SqmTraceFolder();
// "<folder><name>.sqm" with the name made fit as below.
std::string SqmTracePath(const std::string& name);
// "<name>.sqm" with the name made fit as below.
std::string SqmTraceName(const std::string& name);
// What an append does to a trace that has grown past 12 MiB - 1.
enum class TraceLimit {
    Truncate,  // starts it again, empty
    Refuse,    // takes nothing more
};
// Opens "<folder><name>.sqm" for appending (made 0600), through the checked
// work folder (StateFolder.h). Null when the folder is missing or not this
// user's own (said once on standard error), or when the trace is full and
// `limit` refuses. Name characters other than letters and digits become '_'.
TraceFile OpenSqmTrace(const std::string& name, TraceLimit limit = TraceLimit::Truncate);
// Makes the trace folder and the folders above it (mode 0700) when they are
// missing; false when it cannot be made or is not a private folder of this
// user, with the reason in `error`. A refused folder is also said once on
// standard error.
bool MakeSqmTraceFolder(std::string* error = nullptr);
// Appends one line (the caller's text, its own line end included).
void WriteSqmTrace(const std::string& name, const std::string& text);

}  // namespace KX_MT_Service
