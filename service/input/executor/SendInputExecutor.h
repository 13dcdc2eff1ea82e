#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/input/PointerSettings.h"
#include "platform/window/WindowSystem.h"
#include "platform/sync/AutoResetEvents.h"
#include "service/facade/ISendInputExecutor.h"
#include "service/input/executor/InputExecutor.h"
#include "service/input/executor/KeyRepeater.h"

namespace platform {
class ChildProcessControl;
class CursorControl;
class InputSink;
class WindowControl;
}  // namespace platform

namespace KX_MT_Service {

// What the executor reaches outside itself; tests put fakes in place.
struct InputExecutorLinks {
    platform::InputSink* sink = nullptr;
    platform::Clock* clock = nullptr;
    platform::WindowSystem* windows = nullptr;
    platform::WindowControl* windowControl = nullptr;
    platform::CursorControl* cursor = nullptr;
    platform::PointerSettings* pointer = nullptr;
    platform::ChildProcessControl* processes = nullptr;
    // The touch keyboard program, an absolute path.
    std::string touchKeyboardPath;
};

// The one injector of synthetic input: records are queued by any thread and
// injected in order by the executor's worker thread. It also repeats held keys,
// switches pointer acceleration off for relative motion, hides the pointer and
// drives the touch keyboard.
class SendInputExecutor final : public InputExecutor, public ISendInputExecutor {
public:
    explicit SendInputExecutor(InputExecutorLinks links);
    // Injects what is still queued, gives the pointer its shapes and settings
    // back and closes the touch keyboard this executor started.
    ~SendInputExecutor() override;
    SendInputExecutor(const SendInputExecutor&) = delete;
    SendInputExecutor& operator=(const SendInputExecutor&) = delete;

    void Enqueue(const InputRecord& record) override;
    // Queues a record even while injection is off; for releasing what input
    // holds down, which must never be lost.
    void EnqueueRelease(const InputRecord& record);

    bool IsEnabled() const override { return enabled_.load(); }
    void SetEnabled(bool enabled) override { enabled_.store(enabled); }
    void SetKeyRepeatInterval(std::int32_t intervalMs) { repeater_.SetInterval(intervalMs); }
    void SetInputInterval(std::int32_t interval) { inputInterval_.store(interval); }
    KeyRepeater& Repeater() { return repeater_; }

    void HideCursor();
    void RestoreCursors();

    bool IsTouchKeyboardRunning();
    void ShowTouchKeyboard();
    void HideTouchKeyboard();
    void ToggleTouchKeyboard();
    void CloseTouchKeyboard();

    void BeginRelativeMouse();
    void EndRelativeMouse();

    static constexpr int kCloseAttempts = 10;
    static constexpr std::uint32_t kCloseRetryMs = 100;

private:
    void Run();
    void Execute(const InputRecord& record);
    void Pause(std::uint32_t ms);
    void Push(const InputRecord& record);
    platform::WindowId TouchKeyboardWindow();

    InputExecutorLinks links_;
    // The translators and the gesture server reach the keyboard from their own
    // threads; the operations call one another, hence a recursive lock.
    std::recursive_mutex keyboardLock_;
    std::optional<int> keyboardPid_;

    std::mutex queueLock_;
    std::deque<InputRecord> queue_;
    std::atomic<bool> stopping_{false};
    std::mutex pauseLock_;
    std::condition_variable pauseEnd_;
    platform::AutoResetEvents events_{2};  // 0 stop, 1 work
    std::atomic<std::int32_t> inputInterval_{1};
    std::atomic<bool> enabled_{true};
    KeyRepeater repeater_;

    // Touched by the worker thread only (and by the destructor after it ended).
    std::optional<platform::PointerAcceleration> savedAcceleration_;
    std::optional<int> savedSpeed_;

    std::thread worker_;
};

}  // namespace KX_MT_Service
