#pragma once

#include <array>
#include <optional>
#include <vector>

// Kept free of Xlib's headers, whose macros clash with ordinary C++ names.
struct _XDisplay;

namespace platform {

// The window manager's conventions (EWMH) on an X display, and what stands
// in for them where no window manager runs. Callers serialise their use of
// the connection and hold an XErrorTrap: a window may vanish at any time.
namespace x11 {

// Who asks the window manager for something: an application for itself, or a
// tool acting on the user's direct word (as a pager does).
enum class RequestSource : long { Application = 1, User = 2 };

// The 32-bit items of a window property of the given type (at most
// `maxItems`); none when the property is missing or of another type.
std::vector<unsigned long> PropertyItems(_XDisplay* display, unsigned long window, const char* name,
                                         unsigned long type, long maxItems = 65536);

// Whether a window manager that follows the conventions runs now.
bool WindowManagerRuns(_XDisplay* display);

// The window manager's list of its windows named `name` (_NET_CLIENT_LIST,
// _NET_CLIENT_LIST_STACKING) while one runs; nothing when none does, as a
// list left on the root by one that ended names none of the windows opened since.
std::optional<std::vector<unsigned long>> ManagedWindows(_XDisplay* display, const char* name);

// Whether such a window manager runs and names `hint` among those it supports.
bool WindowManagerSupports(_XDisplay* display, const char* hint);

// A request about `window` to the window manager, `type` naming it.
void SendRequest(_XDisplay* display, unsigned long window, const char* type, const std::array<long, 5>& data);

// The X server's time now (a round trip).
unsigned long ServerTime(_XDisplay* display);

// The server time of the user's last input anywhere on the display; the time
// now where the server does not keep it.
unsigned long LastUserInputTime(_XDisplay* display);

// Gives `window` the input focus: through the window manager, at `time`, or
// raised and focused directly where none runs.
void Activate(_XDisplay* display, unsigned long window, RequestSource source, unsigned long time);

}  // namespace x11
}  // namespace platform
