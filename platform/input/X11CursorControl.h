#pragma once

#include <memory>
#include <mutex>

#include "platform/display/XDisplayHandle.h"
#include "platform/input/CursorControl.h"

namespace platform {

// Hides the pointer on the X server's root window. The server shows it again
// by itself when this connection closes, so a crash never leaves it hidden.
class X11CursorControl final : public CursorControl {
public:
    // Null when the server cannot be opened or lacks the cursor extension.
    static std::unique_ptr<X11CursorControl> Open(const char* displayName);
    explicit X11CursorControl(_XDisplay* display);

    void HideSystemCursors() override;
    void RestoreSystemCursors() override;

private:
    std::mutex lock_;
    XDisplayHandle display_;
    unsigned long root_ = 0;
    bool hidden_ = false;
};

}  // namespace platform
