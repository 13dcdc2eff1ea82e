/*
 * Writes time-stamped trace lines to the common trace file in the work folder, and plain log or
 * error lines to standard error.
 */
#include "panel/core/PanelTrace.h"

#include <cstdio>
#include <ctime>

#include "commonlib/device/SqmTrace.h"
#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

void WritePanelTrace(const std::string& text) {
    if (!MakeSqmTraceFolder()) return;
    TraceFile file = OpenSqmTrace("common", TraceLimit::Refuse);
    // A folder that cannot be made or a refused file drops the line silently.
    if (!file) return;
    std::fprintf(file.get(), "%s: %s", MakeTimeStampName().c_str(), text.c_str());
    // Flushed at once, so each line reaches the file as it is written.
    std::fflush(file.get());
}

void WritePanelError(const std::string& text) {
    WritePanelLog("[ERROR]:" + text);
}

void WritePanelLog(const std::string& text) {
    // One write, so that lines of several threads do not interleave.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace KX_MT_Service
