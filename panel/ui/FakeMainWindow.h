/*
 * Test doubles for the main window and its dialogs. Every call is stored in public fields that a
 * test reads back, and the dialog answers are scripted beforehand in fields the test sets.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "panel/ui/MainWindow.h"

namespace KX_MT_Service {

// The main window's parts in memory, for tests: what it shows is kept.
class FakeMainWindow final : public MainWindow {
public:
    bool shown = false;
    // Counts every ShowAndRaise, even when the window was already shown.
    int raises = 0;
    std::string statusLine;
    bool statusError = false;
    bool loadingShown = false;
    int loadingPosition = 0;
    std::vector<AboutContent> abouts;
    // The duration of each ShowWaitCursor call, in order.
    std::vector<std::uint32_t> waitCursors;
    bool waitCursorOn = false;
    // Counts every SetWaitCursor call, whether or not the state changed.
    int waitCursorTurns = 0;

    void ShowAndRaise() override {
        shown = true;
        ++raises;
    }
    void PutAway() override { shown = false; }
    bool IsWindowShown() const override { return shown; }
    void SetStatusLine(const std::string& text, bool error) override {
        statusLine = text;
        statusError = error;
    }
    void ShowLoading(int position) override {
        loadingShown = true;
        loadingPosition = position;
    }
    // Each step adds 10 to the position, so two steps after ShowLoading(0) leave it at 20.
    void StepLoading() override { loadingPosition += 10; }
    void HideLoading() override { loadingShown = false; }
    void ShowAbout(const AboutContent& content) override { abouts.push_back(content); }
    void ShowWaitCursor(std::uint32_t ms) override { waitCursors.push_back(ms); }
    void SetWaitCursor(bool on) override {
        waitCursorOn = on;
        ++waitCursorTurns;
    }
};

// Dialogs that answer as a test scripts them and keep what they were asked.
class FakeMainDialogs final : public MainDialogs {
public:
    struct Hint {
        std::string title;
        std::string message;
        int countdown = 0;
    };
    // Answers for successive RunHint calls, taken from the front; once the queue is empty, every
    // hint answers false.
    std::deque<bool> hintAnswers;
    bool nuboAnswer = false;
    std::vector<Hint> hints;
    int nuboRuns = 0;
    std::vector<std::string> toolDevices;

    bool RunHint(const std::string& title, const std::string& message, int countdown) override {
        hints.push_back({title, message, countdown});
        // Every hint is recorded before its answer is taken, including hints for which no answer
        // was scripted.
        if (hintAnswers.empty()) return false;
        const bool answer = hintAnswers.front();
        hintAnswers.pop_front();
        return answer;
    }
    bool RunNuboRemote() override {
        ++nuboRuns;
        return nuboAnswer;
    }
    void RunTools(const std::string& device) override { toolDevices.push_back(device); }
    std::optional<std::int32_t> RunHeightSetting(const std::u16string& serial, std::int32_t heightMm) override {
        heightAsked.emplace_back(serial, heightMm);
        return heightAnswer;
    }
    std::vector<std::pair<std::u16string, std::int32_t>> heightAsked;
    // What RunHeightSetting returns; it stays empty unless a test sets it.
    std::optional<std::int32_t> heightAnswer;
};

}  // namespace KX_MT_Service
