#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "service/input/executor/InputRecord.h"

namespace KX_MT_Service {

class SendInputExecutor;

// Keys and mouse buttons that translators pressed and have not released, for
// the whole process. Translators on the gesture thread and the service core's
// settings thread both use it, so it is locked.
class HeldInputs {
public:
    bool IsKeyHeld(std::uint16_t vk) const;
    void HoldKey(std::uint16_t vk, const InputRecord& record, const void* owner);
    void ReleaseKey(std::uint16_t vk);
    // Notes the buttons a mouse record presses or releases.
    void NoteMouse(const InputRecord& record, const void* owner);

    // Queues the release of every held input (of `owner` only, when given) with
    // the executor, even while its injection is off, and forgets them.
    void ReleaseAll(SendInputExecutor& executor, std::optional<const void*> owner = std::nullopt);

    std::size_t HeldKeyCount() const;
    std::size_t HeldButtonCount() const;

private:
    struct Held {
        InputRecord record;
        const void* owner;
    };
    mutable std::mutex lock_;
    std::map<std::uint16_t, Held> keys_;
    std::map<std::uint32_t, Held> buttons_;  // by down flag
};

HeldInputs& GetHeldInputs();

// Releases every key and button that translators left down, through the
// service's executor.
void ReleaseHeldInputs();
// Releases them through `executor`.
void ReleaseHeldInputs(SendInputExecutor& executor);

// At service stop: releases what translators hold, then ends the executor,
// which injects what is queued and gives the pointer back as it was found.
void StopInputEmulation();

}  // namespace KX_MT_Service
