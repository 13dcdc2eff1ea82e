/*
 * Records, for the whole process, each key and mouse button that translators pressed, together
 * with the record that pressed it and an owner pointer. Keys are stored by virtual key and buttons
 * by their down flag. ReleaseAll takes matching entries out under the lock and then queues up
 * records built from them with the executor, outside the lock.
 */
#include "service/input/translator/HeldInputs.h"

#include "service/input/executor/SendInputExecutor.h"
#include "service/input/executor/SystemInputExecutor.h"

namespace KX_MT_Service {
namespace {

// NoteMouse and ReleaseAll treat each button's up flag as its down flag shifted left by one bit.
constexpr std::uint32_t kDownFlags[] = {platform::kMouseLeftDown, platform::kMouseRightDown,
                                        platform::kMouseMiddleDown};

}  // namespace

bool HeldInputs::IsKeyHeld(std::uint16_t vk) const {
    std::lock_guard<std::mutex> guard(lock_);
    return keys_.count(vk) != 0;
}

void HeldInputs::HoldKey(std::uint16_t vk, const InputRecord& record, const void* owner) {
    std::lock_guard<std::mutex> guard(lock_);
    // Pressing the same key again replaces the stored record and owner.
    keys_[vk] = Held{record, owner};
}

void HeldInputs::ReleaseKey(std::uint16_t vk) {
    std::lock_guard<std::mutex> guard(lock_);
    keys_.erase(vk);
}

void HeldInputs::NoteMouse(const InputRecord& record, const void* owner) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::uint32_t down : kDownFlags) {
        // The press is checked before the release. A record carrying both the down and the up flag
        // of one button therefore leaves that button not held.
        if (record.mi.dwFlags & down) {
            buttons_[down] = Held{record, owner};
        }
        if (record.mi.dwFlags & (down << 1)) {
            buttons_.erase(down);
        }
    }
}

// With no owner, every entry is taken. With an owner, only entries whose owner pointer equals it
// are taken. The lock is released before any executor call.
void HeldInputs::ReleaseAll(SendInputExecutor& executor, std::optional<const void*> owner) {
    std::map<std::uint16_t, Held> keys;
    std::map<std::uint32_t, Held> buttons;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = keys_.begin(); it != keys_.end();) {
            if (!owner || it->second.owner == *owner) {
                keys.insert(*it);
                it = keys_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = buttons_.begin(); it != buttons_.end();) {
            if (!owner || it->second.owner == *owner) {
                buttons.insert(*it);
                it = buttons_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [vk, held] : keys) {
        InputRecord up = held.record;
        up.ki.dwFlags |= platform::kKeyUp;
        executor.EnqueueRelease(up);
    }
    for (auto& [down, held] : buttons) {
        // Released where the pointer is: the up flag alone, without motion.
        InputRecord up = held.record;
        // All flags are replaced, so move or absolute flags from the press are not repeated.
        up.mi.dwFlags = down << 1;
        up.mi.dx = 0;
        up.mi.dy = 0;
        executor.EnqueueRelease(up);
    }
}

std::size_t HeldInputs::HeldKeyCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return keys_.size();
}

std::size_t HeldInputs::HeldButtonCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return buttons_.size();
}

HeldInputs& GetHeldInputs() {
    static HeldInputs held;
    return held;
}

void ReleaseHeldInputs() {
    // ServiceInputExecutor creates an executor if none exists.
    ReleaseHeldInputs(ServiceInputExecutor());
}

void ReleaseHeldInputs(SendInputExecutor& executor) {
    GetHeldInputs().ReleaseAll(executor);
}

// The releases must be queued before the executor ends, because they go through it.
void StopInputEmulation() {
    ReleaseHeldInputs();
    DestroySendInputExecutor();
}

}  // namespace KX_MT_Service
