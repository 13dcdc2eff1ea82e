#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "platform/input/InputRecord.h"

namespace platform {

// The three virtual devices that carry synthetic input: buttons and absolute
// positions on one pointer (so that a button pressed with one engine is released
// on the same device by any other), relative motion and the wheel on a second,
// keys on a keyboard.
enum class UinputTarget : std::uint8_t { AbsolutePointer, RelativePointer, Keyboard };

struct UinputEvent {
    UinputTarget target;
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;

    bool operator==(const UinputEvent&) const = default;
};

// Turns input records into the event stream of the virtual devices. It keeps
// the keys it pressed, so that a repeated key-down becomes an autorepeat event
// (the kernel ignores a second press of a key that is down).
class UinputEncoder {
public:
    std::vector<UinputEvent> Encode(const InputRecord& record);

    static constexpr std::int32_t kAbsoluteMax = 65535;

private:
    void EncodeMouse(const MouseInputFields& mouse);
    void EncodeKey(const KeyboardInputFields& key);
    void Emit(UinputTarget target, std::uint16_t type, std::uint16_t code, std::int32_t value);
    void Finish();

    std::vector<UinputEvent> out_;
    std::bitset<1024> keysDown_;
};

}  // namespace platform
