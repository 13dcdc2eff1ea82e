/*
 * Test doubles for the calibration presenter. MakeTouch builds one touch record.
 * RecordingCalibrationView stores in public fields what each view call showed.
 * FakeCalibrationTouchSource counts opens and closes and hands touches that a test emits to the
 * stored callback. Tests set inputs such as screenWidth, choice or opensOk before driving the
 * presenter and read the other fields afterwards.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel/calibration/CalibrationView.h"

namespace KX_MT_Service {

// One touch record of the detection screen.
inline TouchPointData MakeTouch(std::int32_t id, std::int32_t type, std::int32_t x = 0, std::int32_t y = 0,
                                std::int32_t w = 0, std::int32_t h = 0) {
    TouchPointData point;
    point.id = id;
    point.type = type;
    point.x = x;
    point.y = y;
    point.w = w;
    point.h = h;
    return point;
}

// The calibration screen held in memory for tests: it keeps what was last
// shown and answers the point choice as told.
class RecordingCalibrationView final : public CalibrationView {
public:
    // The size is 1920 by 1080 unless a test changes it. Setting it to 0 imitates a screen whose
    // size cannot be had.
    void GetScreenSize(int& width, int& height) override {
        width = screenWidth;
        height = screenHeight;
    }
    // Showing a hint sets hintShown and HideHint clears it, while hintText keeps the last text
    // even after hiding.
    void ShowHint(const std::string& text) override {
        hintText = text;
        hintShown = true;
    }
    void SetHintTitle(const std::string& title) override { hintTitle = title; }
    void HideHint() override { hintShown = false; }
    void SetWaitCursor(bool on) override { waitCursor = on; }
    void ShowScreen(int width, int height) override {
        shownWidth = width;
        shownHeight = height;
        screenShown = true;
    }
    // Both the last cell and the whole sequence are kept, so a test can check the order cells came
    // in. The caption position is not recorded.
    void ShowCell(const CellRect& shown, int, int, const std::u16string& text) override {
        cell = shown;
        cells.push_back(shown);
        caption = text;
    }
    void ShowPrompt(CalibrationPrompt kind, const std::string& text, int, int) override {
        prompt = kind;
        promptText = text;
    }
    void PlaceMarker(int x, int y) override { marker = {x, y}; }
    void ShowMessage(const std::string& boxCaption, const std::string& text, bool) override {
        messages.emplace_back(boxCaption, text);
    }
    // Every list of touches offered is stored. The answer is whatever choice holds, and an empty
    // choice acts as a cancel.
    std::optional<std::size_t> ChoosePoint(const std::vector<TouchPointData>& touches) override {
        choices.push_back(touches);
        return choice;
    }
    void Close(bool ok) override { closed = ok ? 1 : 0; }

    int screenWidth = 1920;
    int screenHeight = 1080;
    std::string hintText, hintTitle;
    bool hintShown = false;
    bool waitCursor = false;
    bool screenShown = false;
    int shownWidth = 0, shownHeight = 0;
    CellRect cell;
    std::vector<CellRect> cells;
    std::u16string caption;
    std::optional<CalibrationPrompt> prompt;
    std::string promptText;
    // A marker at -1, -1 means none has been placed yet.
    std::pair<int, int> marker{-1, -1};
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::vector<TouchPointData>> choices;
    std::optional<std::size_t> choice;
    int closed = -1;  // -1 open, 0 cancelled, 1 OK
};

// A detection screen that opens as told and lets a test feed touches.
class FakeCalibrationTouchSource final : public CalibrationTouchSource {
public:
    // Path and options are recorded and counted even when the open fails. The callback is kept
    // only on success, so Emit after a failed open does nothing.
    bool Open(const std::u16string& path, const ScreenOptions& options, TouchCallback onTouch) override {
        openedPath = path;
        openedOptions = options;
        ++opens;
        if (!opensOk) return false;
        callback = std::move(onTouch);
        open = true;
        return true;
    }
    // Clearing the callback turns later Emit calls into no-ops, like a screen that has stopped.
    void Close() override {
        open = false;
        callback = nullptr;
        ++closes;
    }
    // Runs the callback on the test's own thread, not on a separate screen thread.
    void Emit(const TouchPointData& point) {
        if (callback) callback(point);
    }

    bool opensOk = true;
    bool open = false;
    int opens = 0;
    int closes = 0;
    std::u16string openedPath;
    ScreenOptions openedOptions;
    TouchCallback callback;
};

}  // namespace KX_MT_Service
