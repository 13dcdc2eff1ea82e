#pragma once

#include <cstdio>

#include "panel/core/PresenterHooks.h"

namespace KX_MT_Service {

// The steps of the windows when the panel runs without them: there is
// nothing to show, every question is answered No (so nothing changes
// without the user).
class HeadlessPresenter final : public PresenterHooks {
public:
    void StartPreparingProgress() override {}
    void StartRescaleProgress(const std::u16string&) override {}
    void EndRescaleProgress() override {}
    void StartRescaleHint() override {}
    void StopRescaleHint() override {}
    void ReportDeviceStatus(const EventValue&) override {}
    void ClearDeviceStatus() override {}
    void OnServiceStateChanged() override {}
    void ApplyOrientationFollow(std::int32_t) override {}
    bool ShowHintBox(const std::string&, const std::string&) override { return false; }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowWaitCursor(std::uint32_t) override {}
    void SetWaitCursor(bool) override {}
    void OpenSendLogDialog() override {}
    std::optional<std::int32_t> AskDeviceHeight(const std::u16string&, std::int32_t) override { return std::nullopt; }
    void OnReopenedAfterCalibration(const std::u16string&) override {}
    std::int32_t LastCalibrationAction() const override { return -1; }
    void OnCompositeOpened(const std::u16string&, std::int32_t) override {}
    void OnCompositeClosed(const std::u16string&, std::int32_t) override {}
    // No desktop session tells the headless panel of a lock.
    bool SessionLocked() const override { return false; }
    // Without a window to open or a calibration to run, the request is only told.
    void OnRequest(std::int32_t request) override { std::fprintf(stderr, "request %d received\n", request); }
    void OnBusMessage(const BusMessage&) override {}
};

}  // namespace KX_MT_Service
