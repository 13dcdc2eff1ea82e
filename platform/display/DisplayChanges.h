#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Tells when the displays changed (a turn, a new size, a monitor added or
// removed), on a thread of the source until it goes.
class DisplayChanges {
public:
    virtual ~DisplayChanges() = default;
    // Starts calling `changed`, once for each burst of changes; called once.
    virtual void Start(std::function<void()> changed) = 0;
};

// XRandR screen and CRTC change events of the X server $DISPLAY names. Nothing
// when no server answers or it lacks XRandR; `log` gets a line saying why.
std::unique_ptr<DisplayChanges> OpenXRandRDisplayChanges(std::function<void(const std::string&)> log);

}  // namespace platform
