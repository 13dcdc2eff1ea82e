#pragma once

#include <string>

namespace KX_MT_Service {

// Writes "<program>: <text>" as one line to standard error the first time
// this process says `text`; the same text later writes nothing. For refusals
// (folders and channels of another user, a runtime folder others may enter)
// that must reach the user even with logging off, but that are met again and
// again. Control characters of the text are escaped. True when it was said now.
bool SayOnce(const std::string& text);

// As SayOnce, and the one time it is said also into the log: for what the
// user must hear of even with logging off, such as input that goes nowhere or
// a save that failed.
void SayAndLogOnce(const std::string& text);

}  // namespace KX_MT_Service
