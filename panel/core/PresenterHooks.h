#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commonlib/event/EventValue.h"
#include "panel/core/CompositeMembers.h"

namespace KX_MT_Service {

struct BusMessage;

// Category of a device status record (EventValue::category) that the core reports.
inline constexpr std::int32_t kStatusOpenDevice = 257;
inline constexpr std::int32_t kStatusDeviceProperty = 258;
// State of a device status record, carried in EventValue::code.
inline constexpr std::int32_t kStatusDone = 0;
inline constexpr std::int32_t kStatusFailed = 1;
inline constexpr std::int32_t kStatusInProgress = 2;

// The question before a frame's touchscreen data is reset.
inline constexpr const char* kResetTouchscreenText =
    "It's necessary to reset the settings of the touchscreen for the working mode changed.\n\n "
    "Please clean the surface of touchscreen and click \"OK\" to start the operation.\n\n Notes: "
    "During the reset operation, please DO NOT touch the touchscreen or plug it out.";

// The steps of the main window, the frames and the calibration that the
// panel's core calls from its handlers. Called on the event loop only.
class PresenterHooks {
public:
    virtual ~PresenterHooks() = default;

    // The "preparing for touch" progress after a frame opened or the scan rate changed.
    virtual void StartPreparingProgress() = 0;
    // The progress of a frame's touchscreen reset, and its end when the reply came.
    virtual void StartRescaleProgress(const std::u16string& serial) = 0;
    virtual void EndRescaleProgress() = 0;
    // A frame waits for a rescale: the delayed hint to the user; stopped
    // when no frame waits any more.
    virtual void StartRescaleHint() = 0;
    virtual void StopRescaleHint() = 0;

    // The status line: one device status record, or all of them gone.
    virtual void ReportDeviceStatus(const EventValue& status) = 0;
    virtual void ClearDeviceStatus() = 0;
    // The service was started or stopped, or its start failed.
    virtual void OnServiceStateChanged() = 0;

    // Recomputes the calibration point order and the orientation transform
    // from the settings' orientation-follow value.
    virtual void ApplyOrientationFollow(std::int32_t follow) = 0;

    // The hint box of a confirmation; true on OK.
    virtual bool ShowHintBox(const std::string& caption, const std::string& text) = 0;
    // A yes/no question; true on Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    virtual void ShowWaitCursor(std::uint32_t ms) = 0;
    // The wait cursor while the loop itself waits (the service's quit).
    virtual void SetWaitCursor(bool on) = 0;
    virtual void OpenSendLogDialog() = 0;
    // The height dialog: the height entered, nothing on Cancel.
    virtual std::optional<std::int32_t> AskDeviceHeight(const std::u16string& serial, std::int32_t height) = 0;

    // A frame reopened after its calibration (reason 2): sends the new transform.
    virtual void OnReopenedAfterCalibration(const std::u16string& serial) = 0;
    // 1 after a reset of the calibration, 0 after a calibration, -1 before either.
    virtual std::int32_t LastCalibrationAction() const = 0;

    // The composite members the core asks about: no group until the owner of
    // the frames sets its registry.
    CompositeMembers& Composites() {
        static NoCompositeGroups noGroups;
        return composites_ != nullptr ? *composites_ : noGroups;
    }
    void SetComposites(CompositeMembers& composites) { composites_ = &composites; }
    // Before the registry goes.
    void ClearComposites() { composites_ = nullptr; }
    virtual void OnCompositeOpened(const std::u16string& serial, std::int32_t value) = 0;
    virtual void OnCompositeClosed(const std::u16string& serial, std::int32_t value) = 0;

    // While the session is locked, frames coming and going change nothing.
    virtual bool SessionLocked() const = 0;

    // A request of a later start of the panel: 0 open the window, 2 calibrate,
    // 3 reset the calibration.
    virtual void OnRequest(std::int32_t request) = 0;

    // A bus message for the main window that the core does not handle itself.
    virtual void OnBusMessage(const BusMessage& message) = 0;

private:
    CompositeMembers* composites_ = nullptr;
};

}  // namespace KX_MT_Service
