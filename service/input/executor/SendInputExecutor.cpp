/*
 * Injects synthetic input in order on one worker thread. Any thread queues records under
 * queueLock_ and sets the work event; Run drains the queue and Execute injects mouse and keyboard
 * records, telling the repeater about each keyboard record, and runs hardware-type records as
 * commands: pauses and the begin and end of relative motion, which saves, changes and restores the
 * pointer's acceleration and speed. The destructor sets stopping_ so pauses end, signals stop and
 * joins the worker before restoring settings. The touch keyboard operations run on callers'
 * threads under a recursive lock and track the started program by pid.
 */
#include "service/input/executor/SendInputExecutor.h"

#include <algorithm>
#include <chrono>

#include "commonlib/log/ErrorLog.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/input/CursorControl.h"
#include "platform/input/InputSink.h"
#include "platform/input/WindowControl.h"
#include "platform/window/WindowSystem.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

constexpr std::size_t kStopEvent = 0;
constexpr std::size_t kWorkEvent = 1;
// Longest real-time wait between two looks at the clock during a pause.
constexpr std::uint64_t kPauseSliceMs = 2;
constexpr int kUnscaledSpeed = 10;

}  // namespace

SendInputExecutor::SendInputExecutor(InputExecutorLinks links)
    : links_(std::move(links)),
      repeater_(
          *links_.clock, [this](const InputRecord& record) { links_.sink->SendInput(record); },
          [this] { return enabled_.load(); }) {
    // The worker starts in the body, after every member it uses is built; links_ is declared
    // before repeater_, so the clock handed to the repeater is already set.
    worker_ = std::thread([this] {
        platform::NameCurrentThread("send-input");
        Run();
    });
    repeater_.Start();
}

SendInputExecutor::~SendInputExecutor() {
    RestoreCursors();
    {
        std::lock_guard<std::mutex> guard(pauseLock_);
        // Set under pauseLock_ so a Pause between its check of stopping_ and its wait still gets
        // the notify.
        stopping_.store(true);
    }
    pauseEnd_.notify_all();
    events_.Set(kStopEvent);
    // After the join the worker has drained the queue, so the saved settings below are read
    // without racing it; the repeater stops last.
    worker_.join();
    if (savedAcceleration_ || savedSpeed_) {
        EndRelativeMouse();
    }
    RestoreCursors();
    CloseTouchKeyboard();
    repeater_.Stop();
}

void SendInputExecutor::Enqueue(const InputRecord& record) {
    if (!enabled_.load()) {
        return;
    }
    Push(record);
}

void SendInputExecutor::EnqueueRelease(const InputRecord& record) {
    Push(record);
}

void SendInputExecutor::Push(const InputRecord& record) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        wasEmpty = queue_.empty();
        queue_.push_back(record);
    }
    // Set only when the queue turns non-empty: the worker drains until it sees it empty, so any
    // push after that check finds it empty and sets the event again.
    if (wasEmpty) {
        events_.Set(kWorkEvent);
    }
}

void SendInputExecutor::Run() {
    while (true) {
        const std::size_t signalled = events_.WaitAny();
        // Stop is decided before draining, so records queued before the stop are still injected.
        const bool stop = signalled == kStopEvent;
        while (true) {
            InputRecord record{};
            {
                std::lock_guard<std::mutex> guard(queueLock_);
                if (queue_.empty()) {
                    break;
                }
                record = queue_.front();
                queue_.pop_front();
            }
            Execute(record);
        }
        if (stop) {
            return;
        }
    }
}

void SendInputExecutor::Execute(const InputRecord& record) {
    switch (record.type) {
    case platform::kInputMouse: {
        InputRecord injected = record;
        // The time is cleared; a record queued with time 777 is sent with 0.
        injected.mi.time = 0;
        links_.sink->SendInput(injected);
        break;
    }
    case platform::kInputKeyboard:
        // The repeater sees each keyboard record before it is injected, so a key-down starts and a
        // key-up ends repetition.
        repeater_.NoteKey(record);
        links_.sink->SendInput(record);
        break;
    case platform::kInputHardware:
        // Commands run on the worker, so a pause holds back every record queued after it.
        if (record.hi.uMsg == kCommandPause) {
            Pause(record.hi.wParamL);
        } else if (record.hi.uMsg == kCommandRelativeMouse) {
            if (record.hi.wParamL == kRelativeMouseBegin) {
                BeginRelativeMouse();
            } else if (record.hi.wParamL == kRelativeMouseEnd) {
                EndRelativeMouse();
            }
        }
        break;
    default:
        break;
    }
}

void SendInputExecutor::Pause(std::uint32_t ms) {
    // At shutdown the rest of the queue is injected without its pauses.
    const std::uint64_t end = links_.clock->NowMs() + ms;
    std::unique_lock<std::mutex> guard(pauseLock_);
    while (!stopping_.load()) {
        const std::uint64_t now = links_.clock->NowMs();
        if (now >= end) {
            return;
        }
        // Slices of kPauseSliceMs let a clock advanced by hand end the pause promptly; a 250 ms
        // pause ends once the clock is 250 ms past its start.
        pauseEnd_.wait_for(guard, std::chrono::milliseconds(std::min(end - now, kPauseSliceMs)));
    }
}

void SendInputExecutor::HideCursor() {
    links_.cursor->HideSystemCursors();
}

void SendInputExecutor::RestoreCursors() {
    links_.cursor->RestoreSystemCursors();
}

void SendInputExecutor::BeginRelativeMouse() {
    const auto values = links_.pointer->ReadAcceleration();
    // An unreadable acceleration skips the whole begin, speed included.
    if (!values) {
        return;
    }
    // A zero or already saved acceleration is left alone, so a second begin reads the zeros it
    // wrote and saves nothing.
    if (*values != platform::PointerAcceleration{0, 0, 0} && !savedAcceleration_) {
        savedAcceleration_ = *values;
        links_.pointer->WriteAcceleration({0, 0, 0});
    }
    if (savedSpeed_) {
        return;
    }
    if (const auto speed = links_.pointer->ReadSpeed()) {
        savedSpeed_ = *speed;
        // Example: speed 15 is saved and 10 written; a speed already at 10 is saved but not
        // written, and End then writes nothing.
        if (*speed != kUnscaledSpeed) {
            links_.pointer->WriteSpeed(kUnscaledSpeed);
        }
    }
}

void SendInputExecutor::EndRelativeMouse() {
    // Only what a begin changed is put back, so the user's settings end exactly
    // as they were found.
    if (savedSpeed_ && *savedSpeed_ != kUnscaledSpeed) {
        links_.pointer->WriteSpeed(*savedSpeed_);
    }
    savedSpeed_.reset();
    if (savedAcceleration_) {
        const auto current = links_.pointer->ReadAcceleration();
        if (!current || *current != *savedAcceleration_) {
            links_.pointer->WriteAcceleration(*savedAcceleration_);
        }
        savedAcceleration_.reset();
    }
}

platform::WindowId SendInputExecutor::TouchKeyboardWindow() {
    // Looks up the first window name, then the second; 0 when neither exists.
    if (const platform::WindowId main = links_.windows->FindWindow("IPTip_Main_Window", "")) {
        return main;
    }
    return links_.windows->FindWindow("IPTip_AutoHide_Window", "");
}

bool SendInputExecutor::IsTouchKeyboardRunning() {
    std::lock_guard<std::recursive_mutex> guard(keyboardLock_);
    if (!keyboardPid_) {
        return false;
    }
    int error = 0;
    const auto code = links_.processes->ExitCode(*keyboardPid_, error);
    if (!code) {
        GetErrorLog().LogError("get exit code fail:%d\n", error);
        return false;
    }
    return *code == platform::ChildProcessControl::kStillActive;
}

void SendInputExecutor::ShowTouchKeyboard() {
    std::lock_guard<std::recursive_mutex> guard(keyboardLock_);
    if (IsTouchKeyboardRunning()) {
        const platform::WindowId window = TouchKeyboardWindow();
        if (window == 0) {
            return;
        }
        if (const auto rect = links_.windowControl->Rect(window)) {
            const platform::ScreenRect full = links_.windowControl->FullScreenArea();
            // Moves the window to the bottom-right corner of the full area: on 1920 by 1040, an
            // 800 by 300 window goes to 1120, 740.
            links_.windowControl->MoveAndShow(window, full.width - rect->width, full.height - rect->height);
        }
        links_.windowControl->Show(window, true);
        return;
    }
    // A pid whose program has ended is released before a new start; a failed start leaves no pid,
    // so the next call tries again.
    if (keyboardPid_) {
        links_.processes->Release(*keyboardPid_);
        keyboardPid_.reset();
    }
    std::string error;
    if (const auto pid = links_.processes->Start(links_.touchKeyboardPath, {}, error)) {
        keyboardPid_ = *pid;
    } else {
        GetErrorLog().LogError(" start touch keyboard fail:%s\n", error.c_str());
    }
}

void SendInputExecutor::HideTouchKeyboard() {
    std::lock_guard<std::recursive_mutex> guard(keyboardLock_);
    if (!IsTouchKeyboardRunning()) {
        return;
    }
    if (const platform::WindowId window = TouchKeyboardWindow()) {
        links_.windowControl->Show(window, false);
    }
}

void SendInputExecutor::ToggleTouchKeyboard() {
    std::lock_guard<std::recursive_mutex> guard(keyboardLock_);
    if (IsTouchKeyboardRunning()) {
        const platform::WindowId window = TouchKeyboardWindow();
        // Hides only a running keyboard whose window is visible; every other case shows it,
        // starting the program when needed.
        if (window != 0 && links_.windowControl->IsVisible(window)) {
            HideTouchKeyboard();
            return;
        }
    }
    ShowTouchKeyboard();
}

void SendInputExecutor::CloseTouchKeyboard() {
    std::lock_guard<std::recursive_mutex> guard(keyboardLock_);
    if (!keyboardPid_) {
        return;
    }
    const int pid = *keyboardPid_;
    bool settled = false;
    // Sleeps kCloseRetryMs before each attempt but the first, so ten attempts sleep nine times. An
    // attempt settles when the exit code cannot be read, the program has ended, or Terminate
    // succeeds.
    for (int attempt = 0; attempt < kCloseAttempts && !settled; ++attempt) {
        if (attempt > 0) {
            links_.clock->SleepMs(kCloseRetryMs);
        }
        int error = 0;
        const auto code = links_.processes->ExitCode(pid, error);
        if (!code) {
            GetErrorLog().LogError("get exit code fail:%d\n", error);
            settled = true;
        } else if (*code != platform::ChildProcessControl::kStillActive || links_.processes->Terminate(pid)) {
            settled = true;
        }
    }
    if (!settled) {
        // The service has no one to ask whether to retry; it reports and gives up.
        GetErrorLog().LogError("Fail to close keyboard,press \"Retry\" to try again\n");
    }
    // Released and forgotten in every case, so a later show starts a fresh program.
    links_.processes->Release(pid);
    keyboardPid_.reset();
}

}  // namespace KX_MT_Service
