#include "platform/input/InputRecord.h"

namespace platform {

bool operator==(const InputRecord& a, const InputRecord& b) {
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
    case kInputMouse:
        return a.mi.dx == b.mi.dx && a.mi.dy == b.mi.dy && a.mi.mouseData == b.mi.mouseData &&
               a.mi.dwFlags == b.mi.dwFlags && a.mi.time == b.mi.time && a.mi.dwExtraInfo == b.mi.dwExtraInfo;
    case kInputKeyboard:
        return a.ki.wVk == b.ki.wVk && a.ki.wScan == b.ki.wScan && a.ki.dwFlags == b.ki.dwFlags &&
               a.ki.time == b.ki.time && a.ki.dwExtraInfo == b.ki.dwExtraInfo;
    case kInputHardware:
        return a.hi.uMsg == b.hi.uMsg && a.hi.wParamL == b.hi.wParamL && a.hi.wParamH == b.hi.wParamH;
    default:
        return true;
    }
}

}  // namespace platform
