#pragma once

#include <cstdint>
#include <string>

#include "platform/window/WindowSystem.h"
#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service {

// Does nothing and returns at once.
void EmptyHook();

// A translator turns the gestures of one target application into actions.
class GestureTranslator {
public:
    virtual ~GestureTranslator() = default;
    // A gesture sequence starts on `window`.
    virtual void Activate(platform::WindowId) {}
    // The sequence ended.
    virtual void Deactivate() { EmptyHook(); }
    virtual void OnGesture(const GestureRecord& record) = 0;
    // One touch point of the sequence, with the raw-data move tolerance.
    virtual void OnTouch(std::int16_t, std::int32_t, std::int32_t, int, double) {}
    virtual std::string Name() const = 0;
};

// Where "change_trans" commands go: the gesture window server's translators.
class TranslatorCommandSink {
public:
    virtual ~TranslatorCommandSink() = default;
    virtual void SelectTranslator(const std::string& name) = 0;
};

}  // namespace KX_MT_Service
