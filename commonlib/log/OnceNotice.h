#pragma once

#include <string>

namespace KX_MT_Service {

// Writes "<program>: <text>" as one line to standard error the first time
// this process says `text`; the same text later writes nothing. For refusals
// (folders and channels of another user, a runtime folder others may enter)
// that must reach the user even with logging off, but that are met again and
// again. Control characters of the text are escaped. True when it was said
// now, so that a caller can write it once elsewhere too.
bool SayOnce(const std::string& text);

}  // namespace KX_MT_Service
