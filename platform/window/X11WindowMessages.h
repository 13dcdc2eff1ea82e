#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/display/DisplayInfo.h"
#include "platform/window/MonitorPower.h"
#include "platform/window/X11DisplayPower.h"

struct _XDisplay;

namespace platform {

// Window message numbers and parameters, numbered as the service's
// configuration numbers them.
namespace window_message {
inline constexpr std::uint32_t kSize = 5;
inline constexpr std::uint32_t kActivate = 6;
inline constexpr std::uint32_t kEnable = 10;
inline constexpr std::uint32_t kPaint = 15;
inline constexpr std::uint32_t kClose = 16;
inline constexpr std::uint32_t kQuit = 18;
inline constexpr std::uint32_t kShowWindow = 24;
inline constexpr std::uint32_t kCancelMode = 31;
inline constexpr std::uint32_t kPower = 72;
inline constexpr std::uint32_t kKeyDown = 256;
inline constexpr std::uint32_t kKeyUp = 257;
inline constexpr std::uint32_t kSysCommand = 274;
inline constexpr std::uint32_t kHScroll = 276;
inline constexpr std::uint32_t kVScroll = 277;
inline constexpr std::uint32_t kMouseMove = 512;
inline constexpr std::uint32_t kLButtonDown = 513;
inline constexpr std::uint32_t kLButtonUp = 514;
inline constexpr std::uint32_t kLButtonDblClk = 515;
inline constexpr std::uint32_t kRButtonDown = 516;
inline constexpr std::uint32_t kRButtonUp = 517;
inline constexpr std::uint32_t kRButtonDblClk = 518;
inline constexpr std::uint32_t kMButtonDown = 519;
inline constexpr std::uint32_t kMButtonUp = 520;
inline constexpr std::uint32_t kMButtonDblClk = 521;
inline constexpr std::uint32_t kMouseWheel = 522;
inline constexpr std::uint32_t kXButtonDown = 523;
inline constexpr std::uint32_t kXButtonUp = 524;
inline constexpr std::uint32_t kXButtonDblClk = 525;
inline constexpr std::uint32_t kPrintClient = 792;

inline constexpr std::int64_t kScSize = 0xF000;
inline constexpr std::int64_t kScMove = 0xF010;
inline constexpr std::int64_t kScMinimize = 0xF020;
inline constexpr std::int64_t kScMaximize = 0xF030;
inline constexpr std::int64_t kScClose = 0xF060;
inline constexpr std::int64_t kScRestore = 0xF120;
inline constexpr std::int64_t kScScreenSave = 0xF140;
inline constexpr std::int64_t kScMonitorPower = 0xF170;

// The lParam of sc_monitorpower: the display's power state to take.
inline constexpr std::int64_t kMonitorOn = -1;
inline constexpr std::int64_t kMonitorLowPower = 1;
inline constexpr std::int64_t kMonitorOff = 2;

inline constexpr std::int64_t kSbLineUp = 0;
inline constexpr std::int64_t kSbLineDown = 1;
inline constexpr std::int64_t kSbEndScroll = 8;

inline constexpr std::int64_t kWaInactive = 0;

// The key and button bits of a mouse message's wParam.
inline constexpr std::int64_t kMkLButton = 0x1;
inline constexpr std::int64_t kMkRButton = 0x2;
inline constexpr std::int64_t kMkShift = 0x4;
inline constexpr std::int64_t kMkControl = 0x8;
inline constexpr std::int64_t kMkMButton = 0x10;

inline constexpr std::int32_t kWheelDelta = 120;
}  // namespace window_message

// What a window message does to a window of an X display: the window
// manager's request where one runs (EWMH), the plain X request where none
// does, the server's screen saver and power management (DPMS) for those
// system commands, and for keys and the mouse an event sent to the window at
// the message's own coordinates. Nothing waits for the window to handle it.
// When it ends it puts back the power management it enabled to force a power
// level; its owner traps errors around that too.
class X11WindowMessages {
public:
    struct Outcome {
        bool delivered = false;
        // What was refused, for a log line; empty when nothing was.
        std::string refused;
        // Why, where it is not that X has no counterpart.
        std::string why;
    };

    // The connection is the caller's, who serialises the calls and holds an
    // XErrorTrap around each.
    explicit X11WindowMessages(_XDisplay* display) : display_(display), dpms_(display), power_(dpms_) {}

    Outcome Send(unsigned long window, std::uint32_t message, std::int64_t wParam, std::int64_t lParam);

private:
    Outcome SysCommand(unsigned long window, std::int64_t command, std::int64_t lParam);
    // Moves or sizes the window from the keyboard, as its window manager does.
    Outcome MoveResize(unsigned long window, bool move);
    Outcome Power(std::int64_t state);
    void Iconify(unsigned long window, bool managed);
    void Maximize(unsigned long window, bool managed);
    void Restore(unsigned long window, bool managed);
    void Close(unsigned long window, bool managed);
    void Key(unsigned long window, bool press, std::uint16_t vk);
    // Button 0 is a motion; `state` holds the keys and buttons down before the event.
    void Pointer(unsigned long window, int x, int y, unsigned button, bool press, unsigned state);
    void Click(unsigned long window, int x, int y, unsigned button, int times);
    bool PointerInWindow(unsigned long window, int& x, int& y, unsigned& state);
    bool IsMapped(unsigned long window);

    _XDisplay* display_;
    // Where windows maximised without a window manager stood before.
    std::map<unsigned long, ScreenRect> unmaximized_;
    X11DisplayPower dpms_;
    MonitorPower power_;
};

}  // namespace platform
