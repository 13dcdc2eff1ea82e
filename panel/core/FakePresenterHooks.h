/*
 * A scriptable fake of the presenter hooks for tests of the panel's core. Each step the core asks
 * for is appended to `calls` as a short text, with serials turned into 8-bit text and numbers
 * written in decimal, so a test can check what happened and in which order. Device statuses go to
 * `statuses` whole. Questions return the answers a test put in the public fields, and the optional
 * callbacks let a test act inside a step, for example by feeding a reply back to the core.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commonlib/text/StringHelpers.h"
#include "panel/bus/MessageDispatcher.h"
#include "panel/core/PresenterHooks.h"

namespace KX_MT_Service {

// Records every step the core asks of the windows, as short texts, and
// answers questions as a test scripts them.
class FakePresenterHooks final : public PresenterHooks {
public:
    // Kept in call order; texts such as "height SN1 40" or "composite opened SN1 2" are what
    // Called compares against.
    std::vector<std::string> calls;
    std::vector<EventValue> statuses;
    // Returned by ShowHintBox; true accepts the hint.
    bool hintAnswer = true;
    // Returned by AskYesNo.
    bool yesNoAnswer = false;
    // Returned by AskDeviceHeight; left empty, it gives no height, and the core then sends
    // nothing.
    std::optional<std::int32_t> heightAnswer;
    // Returned by LastCalibrationAction; -1 is neither of the two actions the core reacts to.
    std::int32_t lastCalibrationAction = -1;
    // Returned by SessionLocked.
    bool sessionLocked = false;
    // Steps a test lets through to the real calibration as well.
    std::function<void(const std::u16string&)> onReopened;
    // Each callback runs after its step is recorded, and only when a test has set it.
    std::function<void(const BusMessage&)> onBusMessage;
    std::function<void(const std::u16string&, std::int32_t)> onCompositeOpened;
    std::function<void(const std::u16string&, std::int32_t)> onCompositeClosed;

    void StartPreparingProgress() override { calls.push_back("preparing"); }
    void StartRescaleProgress(const std::u16string& serial) override {
        calls.push_back("rescale progress " + WideStringToString(serial));
    }
    void EndRescaleProgress() override { calls.push_back("rescale progress end"); }
    void StartRescaleHint() override { calls.push_back("rescale hint"); }
    void StopRescaleHint() override { calls.push_back("rescale hint stopped"); }
    // Kept whole rather than as text, so a test can read the category, code and serial.
    void ReportDeviceStatus(const EventValue& status) override { statuses.push_back(status); }
    void ClearDeviceStatus() override { calls.push_back("clear status"); }
    void OnServiceStateChanged() override { calls.push_back("service state"); }
    // The follow value is recorded in decimal, for example "follow 1".
    void ApplyOrientationFollow(std::int32_t follow) override { calls.push_back("follow " + std::to_string(follow)); }
    bool ShowHintBox(const std::string& caption, const std::string&) override {
        calls.push_back("hint " + caption);
        return hintAnswer;
    }
    bool AskYesNo(const std::string&, const std::string& text) override {
        calls.push_back("ask " + text);
        return yesNoAnswer;
    }
    void ShowWaitCursor(std::uint32_t ms) override { calls.push_back("wait cursor " + std::to_string(ms)); }
    void SetWaitCursor(bool on) override { calls.push_back(on ? "wait cursor on" : "wait cursor off"); }
    void OpenSendLogDialog() override { calls.push_back("send log"); }
    std::optional<std::int32_t> AskDeviceHeight(const std::u16string& serial, std::int32_t height) override {
        calls.push_back("height " + WideStringToString(serial) + " " + std::to_string(height));
        return heightAnswer;
    }
    void OnReopenedAfterCalibration(const std::u16string& serial) override {
        calls.push_back("calibrated " + WideStringToString(serial));
        if (onReopened) onReopened(serial);
    }
    std::int32_t LastCalibrationAction() const override { return lastCalibrationAction; }
    void OnCompositeOpened(const std::u16string& serial, std::int32_t value) override {
        calls.push_back("composite opened " + WideStringToString(serial) + " " + std::to_string(value));
        if (onCompositeOpened) onCompositeOpened(serial, value);
    }
    void OnCompositeClosed(const std::u16string& serial, std::int32_t value) override {
        calls.push_back("composite closed " + WideStringToString(serial) + " " + std::to_string(value));
        if (onCompositeClosed) onCompositeClosed(serial, value);
    }
    bool SessionLocked() const override { return sessionLocked; }
    void OnRequest(std::int32_t request) override { calls.push_back("request " + std::to_string(request)); }
    void OnBusMessage(const BusMessage& message) override {
        calls.push_back("bus " + std::to_string(message.id));
        if (onBusMessage) onBusMessage(message);
    }

    // An exact match against any recorded step; to check counts or order, a test reads `calls`
    // itself.
    bool Called(const std::string& call) const {
        for (const std::string& c : calls) {
            if (c == call) return true;
        }
        return false;
    }
};

}  // namespace KX_MT_Service
