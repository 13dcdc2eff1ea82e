#pragma once

#include <memory>

// Kept free of Xlib's headers, whose macros clash with ordinary C++ names.
struct _XDisplay;

namespace platform {

struct XDisplayCloser {
    void operator()(_XDisplay* display) const;
};

// An owned connection to an X server.
using XDisplayHandle = std::unique_ptr<_XDisplay, XDisplayCloser>;

// A connection to the X server $DISPLAY names; null when none answers.
XDisplayHandle OpenXDisplay();
// Whether $DISPLAY names an X server that accepts a connection now.
bool XDisplayAnswers();

}  // namespace platform
