#include "platform/input/UinputEncoder.h"

#include <linux/input-event-codes.h>

#include <algorithm>

#include "platform/input/ScanCodeTable.h"

namespace platform {
namespace {

constexpr std::uint32_t kXButton1 = 1;
constexpr std::uint32_t kXButton2 = 2;

}  // namespace

std::vector<UinputEvent> UinputEncoder::Encode(const InputRecord& record) {
    out_.clear();
    if (record.type == kInputMouse) {
        EncodeMouse(record.mi);
    } else if (record.type == kInputKeyboard) {
        EncodeKey(record.ki);
    }
    Finish();
    return std::move(out_);
}

void UinputEncoder::EncodeMouse(const MouseInputFields& mouse) {
    const std::uint32_t flags = mouse.dwFlags;
    if (flags & kMouseMove) {
        if (flags & kMouseAbsolute) {
            Emit(UinputTarget::AbsolutePointer, EV_ABS, ABS_X, std::clamp(mouse.dx, 0, kAbsoluteMax));
            Emit(UinputTarget::AbsolutePointer, EV_ABS, ABS_Y, std::clamp(mouse.dy, 0, kAbsoluteMax));
        } else {
            if (mouse.dx != 0) {
                Emit(UinputTarget::RelativePointer, EV_REL, REL_X, mouse.dx);
            }
            if (mouse.dy != 0) {
                Emit(UinputTarget::RelativePointer, EV_REL, REL_Y, mouse.dy);
            }
        }
    }
    struct ButtonFlag {
        std::uint32_t flag;
        std::uint16_t button;
        std::int32_t value;
    };
    static constexpr ButtonFlag kButtons[] = {
        {kMouseLeftDown, BTN_LEFT, 1},     {kMouseLeftUp, BTN_LEFT, 0},     {kMouseRightDown, BTN_RIGHT, 1},
        {kMouseRightUp, BTN_RIGHT, 0},     {kMouseMiddleDown, BTN_MIDDLE, 1}, {kMouseMiddleUp, BTN_MIDDLE, 0},
    };
    for (const ButtonFlag& b : kButtons) {
        if (flags & b.flag) {
            Emit(UinputTarget::AbsolutePointer, EV_KEY, b.button, b.value);
        }
    }
    if (flags & (kMouseXDown | kMouseXUp)) {
        const std::int32_t value = (flags & kMouseXDown) ? 1 : 0;
        for (std::uint16_t which : {std::uint16_t(kXButton1), std::uint16_t(kXButton2)}) {
            if (mouse.mouseData & which) {
                const std::uint16_t button = which == kXButton1 ? BTN_SIDE : BTN_EXTRA;
                Emit(UinputTarget::AbsolutePointer, EV_KEY, button, value);
                if ((flags & kMouseXDown) && (flags & kMouseXUp)) {
                    Emit(UinputTarget::AbsolutePointer, EV_KEY, button, 0);
                }
            }
        }
    }
    const auto wheel = [this, &mouse](std::uint16_t hiRes, std::uint16_t notches) {
        const auto amount = static_cast<std::int32_t>(mouse.mouseData);
        if (amount == 0) {
            return;
        }
        Emit(UinputTarget::RelativePointer, EV_REL, hiRes, amount);
        if (amount / kWheelDelta != 0) {
            Emit(UinputTarget::RelativePointer, EV_REL, notches, amount / kWheelDelta);
        }
    };
    if (flags & kMouseWheel) {
        wheel(REL_WHEEL_HI_RES, REL_WHEEL);
    } else if (flags & kMouseHWheel) {
        wheel(REL_HWHEEL_HI_RES, REL_HWHEEL);
    }
}

void UinputEncoder::EncodeKey(const KeyboardInputFields& key) {
    // Characters by code point have no key on a keyboard device; the sink
    // types them on the display instead.
    const std::uint16_t code = LinuxKeyOfRecord(key);
    if (code == 0 || code >= keysDown_.size()) {
        return;
    }
    if (key.dwFlags & kKeyUp) {
        keysDown_.reset(code);
        Emit(UinputTarget::Keyboard, EV_KEY, code, 0);
    } else {
        Emit(UinputTarget::Keyboard, EV_KEY, code, keysDown_.test(code) ? 2 : 1);
        keysDown_.set(code);
    }
}

void UinputEncoder::Emit(UinputTarget target, std::uint16_t type, std::uint16_t code, std::int32_t value) {
    if (!out_.empty() && out_.back().target != target && out_.back().type != EV_SYN) {
        out_.push_back({out_.back().target, EV_SYN, SYN_REPORT, 0});
    }
    out_.push_back({target, type, code, value});
}

void UinputEncoder::Finish() {
    if (!out_.empty() && out_.back().type != EV_SYN) {
        out_.push_back({out_.back().target, EV_SYN, SYN_REPORT, 0});
    }
}

}  // namespace platform
