#pragma once

namespace platform {

// The pointer's visibility on the desktop.
class CursorControl {
public:
    virtual ~CursorControl() = default;
    // Makes every shape of the pointer invisible.
    virtual void HideSystemCursors() = 0;
    // Brings the pointer's own shapes back.
    virtual void RestoreSystemCursors() = 0;
};

// A desktop whose pointer cannot be hidden.
class NoCursorControl final : public CursorControl {
public:
    void HideSystemCursors() override {}
    void RestoreSystemCursors() override {}
};

}  // namespace platform
