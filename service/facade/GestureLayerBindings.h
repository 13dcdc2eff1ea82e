#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/facade/IGestureWindowServer.h"
#include "service/facade/ISendInputExecutor.h"

namespace KX_MT_Service {

// (id, kind, x, y, width, height) of one point; the answer says whether the
// point may go on to the digitizer.
using TouchPointFunction = std::function<bool(int id, int kind, int x, int y, int width, int height)>;

// How the facade reaches the gesture layer. The gesture layer installs its
// entries once at start-up, before the facade's singletons are first used; an
// entry left empty makes the facade take its absent path (no server, no
// executor, no gesture machine).
struct GestureLayerBindings {
    std::function<std::unique_ptr<IGestureWindowServer>()> createServer;
    std::function<std::unique_ptr<ISendInputExecutor>()> createInputExecutor;
    // The gesture machine's point entry: feeds the point to the machine and
    // returns its decision.
    TouchPointFunction touchEntry;
    // Creates the gesture machine once; true when it exists afterwards.
    std::function<bool()> createTouchManager;
    // Installs the machine's touch output; false when there is no machine.
    std::function<bool(TouchPointFunction)> setTouchOutput;
    // Installs `ForwardGesture` as the machine's gesture output; false without a machine.
    std::function<bool()> enableTouchManager;
    // Picks the physical size for the serial and may replace the two fields.
    std::function<void(const std::string& serial, std::uint16_t& widthMm, std::uint16_t& heightMm)>
        selectPhysicalSize;
};

void InstallGestureLayer(GestureLayerBindings bindings);
GestureLayerBindings InstalledGestureLayer();

}  // namespace KX_MT_Service
