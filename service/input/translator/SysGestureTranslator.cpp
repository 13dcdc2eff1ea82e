/*
 * Turns the gestures of one target application into input. OnGesture looks up the action entry for
 * a gesture code and caps repeats. ExecuteActions then builds input records from each action
 * through the current MousePosEngine and HeldInputs, sends window messages and switches
 * translators. Activate and Deactivate bracket a sequence: they set the move tolerance and queue
 * the engine's begin and end records. A return-mouse action can start a glide thread that walks
 * the pointer back to a saved start point; it shares glide_ with the caller under glide_.lock and
 * atomics, and StopGlide joins it.
 */
#include "service/input/translator/SysGestureTranslator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "commonlib/log/ErrorLog.h"
#include "platform/clock/Clock.h"
#include "platform/input/WindowControl.h"
#include "service/gesture/vocabulary/GestureParameters.h"
#include "service/input/engines/MousePosEngine.h"
#include "service/input/executor/SendInputExecutor.h"
#include "service/input/translator/HeldInputs.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// The inputEngine_ value that routes mouse records to postHookInput instead of the executor.
constexpr std::int32_t kInputEngineHook = 2;
constexpr std::uint16_t kVkShift = 0x10;
constexpr std::uint16_t kVkControl = 0x11;

constexpr std::uint32_t kWmMouseMove = 512;
constexpr std::uint32_t kWmLButtonDown = 513;
constexpr std::uint32_t kWmLButtonUp = 514;
constexpr std::uint32_t kWmLButtonDblClk = 515;
constexpr std::uint32_t kWmRButtonDown = 516;
constexpr std::uint32_t kWmRButtonUp = 517;
constexpr std::uint32_t kWmMButtonDown = 519;
constexpr std::uint32_t kWmMButtonUp = 520;
constexpr std::uint32_t kWmMouseWheel = 522;
// Messages in this range are rebuilt as mouse records and sent as mouse messages; all others go to
// the window unchanged.
constexpr std::int32_t kFirstMouseMessage = 512;
constexpr std::int32_t kLastMouseMessage = 525;

// Longest real-time wait between two looks at the clock while a glide waits.
constexpr std::uint64_t kClockSliceMs = 2;

// Reads the 32 bits as a float. memcpy avoids the aliasing rules that a pointer cast would break.
float FloatOfBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Moves (x, y) by `distance` in a move direction (1 right, 3 up, 5 left,
// 7 down); any other direction leaves it where it is.
void StepInDirection(std::int32_t direction, std::int32_t distance, std::int32_t& x, std::int32_t& y) {
    switch (direction) {
    case 1: x += distance; break;
    case 3: y -= distance; break;
    case 5: x -= distance; break;
    case 7: y += distance; break;
    default: break;
    }
}

// Packs x into the low 16 bits and y into the high 16. For example, (10, 20) gives 20 × 65536 + 10
// = 1310730. A negative x keeps only its low 16 bits.
std::int32_t PackPoint(std::int32_t x, std::int32_t y) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFFu));
}

}  // namespace

SysGestureTranslator::SysGestureTranslator(TranslatorLinks links) : links_(std::move(links)) {
    configuredEngine_ = links_.defaultEngine;
    currentEngine_.store(links_.defaultEngine);
}

// The glide thread uses this object, so it is joined first. Only the inputs this translator holds
// are released.
SysGestureTranslator::~SysGestureTranslator() {
    StopGlide();
    links_.held->ReleaseAll(*links_.executor, this);
}

std::string SysGestureTranslator::Name() const {
    return name_;
}

void SysGestureTranslator::Activate(platform::WindowId window) {
    window_ = window;
    // Kept in touch units: a round trip through millimetres would lose a unit
    // to truncation at every sequence.
    savedTolerance_ = links_.thresholds->ActiveMoveTolerance();
    // A negative moveTolerance_ leaves the active tolerance alone. Otherwise the tolerance is
    // scaled and truncated; for example, 1.5 × Scale 10 gives 15 touch units.
    if (moveTolerance_ >= 0.0) {
        links_.thresholds->SetActiveMoveTolerance(
            static_cast<std::int32_t>(moveTolerance_ * links_.thresholds->Scale()));
    }
    InputRecord begin{};
    // The engine fills a record only when it has one to send.
    if (currentEngine_.load()->Begin(begin)) {
        links_.executor->Enqueue(begin);
    }
}

void SysGestureTranslator::Deactivate() {
    window_ = 0;
    InputRecord end{};
    if (currentEngine_.load()->End(end)) {
        links_.executor->Enqueue(end);
    }
    // Restores the value saved by Activate. savedTolerance_ is not cleared here, so it stays set
    // after the first sequence.
    if (savedTolerance_) {
        links_.thresholds->SetActiveMoveTolerance(*savedTolerance_);
    }
    // Makes the first counted gesture of the next sequence restart the repeat count.
    countedCode_ = kGestureNone;
}

void SysGestureTranslator::OnGesture(const GestureRecord& record) {
    const auto it = actions_.find(record.code);
    if (it == actions_.end()) {
        return;
    }
    const GestureActionEntry& entry = it->second;
    // Caps consecutive firings of one code. With a cap of 2, the third same-code gesture in a row
    // is dropped. A different counted code resets the count, which then counts that gesture as 1.
    if (entry.max_continuous_count > 0) {
        if (record.code != countedCode_) {
            countedCode_ = record.code;
            continuousCount_ = 0;
        }
        ++continuousCount_;
        if (continuousCount_ > entry.max_continuous_count) {
            return;
        }
    }
    ExecuteActions(entry.actions, record);
}

void SysGestureTranslator::ExecuteActions(const std::vector<InputAction>& actions, const GestureRecord& gesture) {
    // While injection is off, every action type is skipped, including messages and commands, and
    // gestureChanged_ is not updated.
    if (!links_.executor->IsEnabled()) {
        return;
    }
    // True only for the first action run of a new gesture code. It is passed to the engine's Move.
    gestureChanged_ = gesture.code != lastGestureCode_;
    lastGestureCode_ = gesture.code;
    std::vector<InputRecord> list;
    for (const InputAction& action : actions) {
        switch (action.type) {
        case kActionMouse: {
            const MouseAction& mouse = action.mouse;
            // A selector of 0 falls back to the linked default mouse position.
            const std::int32_t selector = mouse.selector != 0 ? mouse.selector : links_.defaultMousePosition();
            const InputRecord record = platform::MakeMouseRecord(
                mouse.dx, mouse.dy, static_cast<std::uint32_t>(mouse.data), static_cast<std::uint32_t>(mouse.flags),
                static_cast<std::uint32_t>(selector));
            MouseStep(record, gesture, list);
            // The record is noted as built, before the engine adjusts it.
            links_.held->NoteMouse(record, this);
            break;
        }
        case kActionKey:
            KeyStep(action.key, list);
            break;
        case kActionHardware:
            HardwareStep(action.hardware, list);
            break;
        case kActionMessage:
            // Messages are sent at once, while the collected records are sent only after the loop.
            // A message can therefore reach a window before input from earlier actions is queued.
            MessageStep(action.message, gesture);
            break;
        case kActionCommand:
            // Only command 0 is acted on; it switches the translator by name.
            if (action.command.command == 0 && commandSink_ != nullptr) {
                commandSink_->SelectTranslator(action.command.command_text);
            }
            break;
        case kActionAutoBackMouse:
            ReturnMouseStep(action.returnMouse, gesture);
            break;
        default:
            break;
        }
    }
    Send(list);
}

void SysGestureTranslator::Send(const std::vector<InputRecord>& list) {
    for (const InputRecord& record : list) {
        // The hook library reads mouse lines only; other records stay with the executor.
        if (inputEngine_ == kInputEngineHook && record.type == platform::kInputMouse && links_.postHookInput) {
            links_.postHookInput(record);
        } else {
            links_.executor->Enqueue(record);
        }
    }
}

// No flags means press: it is skipped when the key is already held. A record with the up bit is
// sent only when the key is held. Any other nonzero flags are dropped, so this translator never
// sends a press twice or a release without a press.
void SysGestureTranslator::KeyStep(const KeyAction& action, std::vector<InputRecord>& list) {
    const bool held = links_.held->IsKeyHeld(action.vk);
    const auto flags = static_cast<std::uint32_t>(action.key_flags);
    const InputRecord record = platform::MakeKeyRecord(action.vk, action.scan, flags);
    if (flags == 0) {
        if (held) {
            return;
        }
        links_.held->HoldKey(action.vk, record, this);
    } else if (flags & platform::kKeyUp) {
        if (!held) {
            return;
        }
        links_.held->ReleaseKey(action.vk);
    } else {
        return;
    }
    list.push_back(record);
}

void SysGestureTranslator::HardwareStep(const HardwareAction& action, std::vector<InputRecord>& list) {
    switch (action.kind) {
    // Delay and mouse-acceleration values become command records in the list, so they stay in
    // order with the input around them. The touch-keyboard and cursor actions act on the executor
    // at once.
    case kHardwareDelay:
        list.push_back(platform::MakeCommandRecord(kCommandPause, static_cast<std::uint16_t>(action.value)));
        break;
    case kHardwareMouseAcc:
        list.push_back(platform::MakeCommandRecord(kCommandRelativeMouse, static_cast<std::uint16_t>(action.value)));
        break;
    case kHardwareTouchKeyboard:
        // 1 shows, 2 hides, and any other value toggles.
        if (action.value == 1) {
            links_.executor->ShowTouchKeyboard();
        } else if (action.value == 2) {
            links_.executor->HideTouchKeyboard();
        } else {
            links_.executor->ToggleTouchKeyboard();
        }
        break;
    case kHardwareMouseCursor:
        if (action.value == 1) {
            links_.executor->RestoreCursors();
        } else {
            links_.executor->HideCursor();
        }
        break;
    case kHardwareMousePosEngine:
        // Toggles the engine: from the configured engine it switches to the one at the given
        // index, leaving it unchanged when the index is out of range. From any other engine it
        // goes back to the configured one, whatever the value.
        if (currentEngine_.load() == configuredEngine_) {
            const auto index = static_cast<std::size_t>(action.value);
            if (index < links_.engines->size()) {
                currentEngine_.store(GetMousePosEngine(*links_.engines, index));
            }
        } else {
            currentEngine_.store(configuredEngine_);
        }
        break;
    default:
        break;
    }
}

void SysGestureTranslator::MouseStep(InputRecord record, const GestureRecord& gesture,
                                     std::vector<InputRecord>& list) {
    // A non-wheel record is placed at the action point and handed to the engine, which appends the
    // records it produces.
    if (!(record.mi.dwFlags & platform::kMouseWheel)) {
        std::int32_t x = 0;
        std::int32_t y = 0;
        ActionPoint(record, gesture, x, y);
        currentEngine_.load()->Move(x, y, record, gestureChanged_, list);
        return;
    }
    if (gesture.param_count == 0) {
        return;
    }
    // Leftover wheel amount is carried only within one gesture code.
    if (gesture.code != wheelCode_) {
        wheelRest_ = 0.0;
        wheelCode_ = gesture.code;
    }
    const double magnitude = GetGestureMagnitude(gesture);
    // mouseData holds the wheel unit as float bits. A zero unit sends exactly one notch per step.
    const double unit = FloatOfBits(record.mi.mouseData);
    std::int64_t notches = 1;
    if (unit != 0.0) {
        wheelRest_ += magnitude;
        // Example: with unit 2.5 and rest 0, a magnitude of 6 gives 2 notches and a rest of 1. A
        // further 1.6 gives a rest of 2.6, so 1 notch and a rest of 0.1.
        const double count = std::trunc(wheelRest_ / unit);
        // 2^63: the first count a 64-bit notch count cannot hold.
        constexpr double kCountLimit = 9223372036854775808.0;
        // Written negated, so a NaN count is refused along with counts too large for 64 bits.
        if (!(std::abs(count) < kCountLimit)) {
            GetErrorLog().LogError(" wheel amount %g refused: %g notches from one step\n", unit, count);
            wheelRest_ = 0.0;
            return;
        }
        notches = static_cast<std::int64_t>(count);
        if (notches == 0) {
            return;
        }
        wheelRest_ -= unit * static_cast<double>(notches);
        // A negative remainder, from a negative unit or magnitude, is not carried to the next
        // step.
        if (wheelRest_ < 0.0) {
            wheelRest_ = 0.0;
        }
        if (std::abs(notches) > kMaxWheelNotches) {
            GetErrorLog().LogError(" wheel notches %lld of one step bounded to %lld\n",
                                   static_cast<long long>(notches), static_cast<long long>(kMaxWheelNotches));
            notches = notches < 0 ? -kMaxWheelNotches : kMaxWheelNotches;
        }
    }
    // Each notch becomes its own record carrying one kWheelDelta, with its sign taken from
    // notches. Because the test is notches < 1, the single notch of a zero unit is positive, and
    // −3 notches give three records of −kWheelDelta.
    record.mi.mouseData = static_cast<std::uint32_t>(notches < 1 ? -platform::kWheelDelta : platform::kWheelDelta);
    for (std::int64_t i = 0; i < std::abs(notches); ++i) {
        list.push_back(record);
    }
}

void SysGestureTranslator::ActionPoint(const InputRecord& record, const GestureRecord& gesture, std::int32_t& x,
                                       std::int32_t& y) {
    x = 0;
    y = 0;
    // An unnamed code or a failed lookup is logged and leaves (0, 0).
    if (!IsNamedGestureCode(gesture.code) ||
        !GetGestureActionPoint(gesture, static_cast<int>(record.mi.time), x, y)) {
        x = 0;
        y = 0;
        GetErrorLog().LogError(" get mouse pos error with cmd:%d\n", gesture.code);
    }
    const std::uint32_t data = record.mi.mouseData;
    if (data == 0) {
        return;
    }
    // With the move flag, the data is either kMouseDataLocatedMove, which keeps the gesture point,
    // or a direction. A direction steps the scaled simulated distance from the engine's last
    // position.
    if (record.mi.dwFlags & platform::kMouseMove) {
        if (data == kMouseDataLocatedMove) {
            return;
        }
        GetLastEnginePosition(x, y);
        const auto distance =
            static_cast<std::int32_t>(links_.thresholds->Scaled(ScaledThreshold::DisMouseMoveSimulated));
        StepInDirection(static_cast<std::int32_t>(data), distance, x, y);
        return;
    }
    if (gesture.param_count < 4 || gesture.params.size() < 4) {
        return;
    }
    // Without the move flag, data 2 uses the third and fourth parameters, data 3 the first two,
    // and other values keep the gesture point.
    if (data == 2) {
        x = static_cast<std::int32_t>(gesture.params[2]);
        y = static_cast<std::int32_t>(gesture.params[3]);
    } else if (data == 3) {
        x = static_cast<std::int32_t>(gesture.params[0]);
        y = static_cast<std::int32_t>(gesture.params[1]);
    }
}

void SysGestureTranslator::MessageStep(const MessageAction& action, const GestureRecord& gesture) {
    platform::WindowId target = 0;
    switch (action.target) {
    case kTargetSelf:
        target = window_;
        break;
    case kTargetParent:
        target = window_;
        if (const platform::WindowId parent = links_.windowControl->Parent(window_)) {
            target = parent;
        }
        break;
    // Walks up until a window has no parent, ending at the topmost ancestor. A window with no
    // parent is its own target.
    case kTargetGrand:
        target = window_;
        for (platform::WindowId parent = links_.windowControl->Parent(target); parent != 0;
             parent = links_.windowControl->Parent(target)) {
            target = parent;
        }
        break;
    case kTargetBroadcast:
        links_.windowControl->BroadcastMessage(static_cast<std::uint32_t>(action.message), action.wparam,
                                               action.lparam);
        return;
    default:
        break;
    }
    if (action.message < kFirstMouseMessage || action.message > kLastMouseMessage) {
        links_.windowControl->SendMessage(target, static_cast<std::uint32_t>(action.message), action.wparam,
                                          action.lparam, kMessageTimeoutMs);
        return;
    }
    // Within a mouse message, lparam becomes the record's data and wparam its flags. Each record
    // that MouseStep produces becomes window messages.
    const InputRecord record =
        platform::MakeMouseRecord(0, 0, static_cast<std::uint32_t>(action.lparam),
                                  static_cast<std::uint32_t>(action.wparam), static_cast<std::uint32_t>(action.selector));
    std::vector<InputRecord> list;
    MouseStep(record, gesture, list);
    for (const InputRecord& produced : list) {
        SendMouseMessages(target, produced);
    }
}

void SysGestureTranslator::SendMouseMessages(platform::WindowId target, const InputRecord& record) {
    std::int32_t x = record.mi.dx;
    std::int32_t y = record.mi.dy;
    // Absolute coordinates are converted to pixels. Relative ones are added to the cursor
    // position, and the point is then made client-relative for lparam.
    if (record.mi.dwFlags & platform::kMouseAbsolute) {
        links_.absoluteToPixels(x, y);
    } else {
        int cursorX = 0;
        int cursorY = 0;
        links_.windows->CursorPosition(cursorX, cursorY);
        x = cursorX + record.mi.dx;
        y = cursorY + record.mi.dy;
    }
    int clientX = x;
    int clientY = y;
    links_.windowControl->ScreenToClient(target, clientX, clientY);
    const std::int32_t lparam = PackPoint(clientX, clientY);
    // Modifier bits: 8 while control is down and 4 while shift is down. The button bits added to
    // moves come from this translator's own tracking, not from the real button state.
    std::int64_t keys = 0;
    if (links_.windowControl->IsKeyDown(kVkControl)) {
        keys += 8;
    }
    if (links_.windowControl->IsKeyDown(kVkShift)) {
        keys += 4;
    }
    const auto send = [&](std::uint32_t message, std::int64_t wparam) {
        links_.windowControl->SendMessage(target, message, wparam, lparam, kMessageTimeoutMs);
    };
    const std::uint32_t flags = record.mi.dwFlags;
    if (flags & platform::kMouseMove) {
        send(kWmMouseMove, keys + (leftDown_ ? 1 : 0) + (rightDown_ ? 2 : 0) + (middleDown_ ? 16 : 0));
    }
    if (flags & platform::kMouseWheel) {
        // The low 16 bits of the delta go into the high word of wparam, so a negative delta keeps
        // its two's-complement form.
        const auto delta = static_cast<std::uint32_t>(record.mi.mouseData) & 0xFFFFu;
        send(kWmMouseWheel, keys + static_cast<std::int64_t>(delta << 16));
    }
    // A press within dbclickRadius_ of the last left press, compared squared to avoid a square
    // root, and sooner than dbclickTime_ becomes a double click followed by an up. For example,
    // with radius 4, last (100,100) and now (103,102): 9 + 4 = 13 ≤ 16. Position and time are
    // updated either way.
    if (flags & platform::kMouseLeftDown) {
        const std::uint64_t now = links_.clock->NowMs();
        const std::int64_t dx = clientX - lastClickX_;
        const std::int64_t dy = clientY - lastClickY_;
        const std::int64_t radius = dbclickRadius_;
        if (dx * dx + dy * dy <= radius * radius && now - lastClickTime_ < static_cast<std::uint64_t>(dbclickTime_)) {
            send(kWmLButtonDblClk, keys);
            send(kWmLButtonUp, keys);
            leftDown_ = false;
        } else {
            send(kWmLButtonDown, keys);
            leftDown_ = true;
        }
        lastClickX_ = clientX;
        lastClickY_ = clientY;
        lastClickTime_ = now;
    }
    // Ups are sent only for buttons this translator sent down, so stray releases are dropped.
    if ((flags & platform::kMouseLeftUp) && leftDown_) {
        send(kWmLButtonUp, keys);
        leftDown_ = false;
    }
    if (flags & platform::kMouseMiddleDown) {
        send(kWmMButtonDown, keys);
        middleDown_ = true;
    }
    if ((flags & platform::kMouseMiddleUp) && middleDown_) {
        send(kWmMButtonUp, keys);
        middleDown_ = false;
    }
    if (flags & platform::kMouseRightDown) {
        send(kWmRButtonDown, keys);
        rightDown_ = true;
    }
    if ((flags & platform::kMouseRightUp) && rightDown_) {
        send(kWmRButtonUp, keys);
        rightDown_ = false;
    }
}

void SysGestureTranslator::ReturnMouseStep(const ReturnMouseAction& action, const GestureRecord& gesture) {
    const auto flags = static_cast<std::uint32_t>(action.flags);
    const InputRecord tmpl = platform::MakeMouseRecord(0, 0, static_cast<std::uint32_t>(action.data), flags);
    // A press with a point distance above the scaled tolerance enters glide mode. For example,
    // tolerance 2.0 × Scale 10 gives 20, so a distance of 20.5 qualifies. Otherwise the action
    // point and the pressed buttons are saved as the glide's start.
    if (flags & kMouseButtonDowns) {
        double distance = 0.0;
        if (action.divide_line_tolerance != 0.0 && GetGesturePointDistance(gesture, distance) &&
            distance > static_cast<std::int64_t>(action.divide_line_tolerance * links_.thresholds->Scale())) {
            glide_.active = true;
        }
        if (!glide_.active) {
            std::int32_t x = 0;
            std::int32_t y = 0;
            ActionPoint(tmpl, gesture, x, y);
            std::lock_guard<std::mutex> guard(glide_.lock);
            glide_.startX = x;
            glide_.startY = y;
            glide_.downFlags = flags & kMouseButtonDowns;
        }
        return;
    }
    bool releasesGlideButton = false;
    {
        std::lock_guard<std::mutex> guard(glide_.lock);
        // Up flags shifted right by one become down flags. A release of the saved button ends the
        // glide and the step.
        releasesGlideButton = ((flags & kMouseButtonUps) >> 1) & glide_.downFlags;
    }
    if (releasesGlideButton) {
        StopGlide();
        return;
    }
    // In glide mode, the second flags and data run as an ordinary mouse action. The gesture code
    // is unchanged, so gestureChanged_ is false for it.
    if (glide_.active) {
        InputAction second;
        second.type = kActionMouse;
        second.mouse.flags = action.flags2;
        second.mouse.data = action.data2;
        ExecuteActions({second}, gesture);
        return;
    }
    // A parameter the gesture does not carry gives no movement.
    if (action.param_index >= gesture.param_count || action.param_index >= gesture.params.size()) {
        return;
    }
    std::int32_t x = 0;
    std::int32_t y = 0;
    GetLastEnginePosition(x, y);
    // The coefficient times the parameter, truncated, is stepped from the engine's last position
    // and moved there at once.
    const auto distance =
        static_cast<std::int32_t>(action.param_coefficient * gesture.params[action.param_index]);
    StepInDirection(action.data, distance, x, y);
    MoveAndQueue(x, y, tmpl);
    // A new direction restarts the glide, while the same direction leaves the running glide alone.
    // remaining must be set after StopGlide, which zeroes it, and before the thread starts;
    // otherwise RunGlide's loop would end at once.
    if (action.data != glide_.lastDirection.load()) {
        StopGlide();
        glide_.remaining.store(action.delay_time);
        StartGlide(action.data, tmpl);
    }
}

// Goes straight to the executor, bypassing Send, so the hook route does not apply here.
void SysGestureTranslator::MoveAndQueue(std::int32_t x, std::int32_t y, const InputRecord& tmpl) {
    std::vector<InputRecord> list;
    currentEngine_.load()->Move(x, y, tmpl, false, list);
    for (const InputRecord& record : list) {
        links_.executor->Enqueue(record);
    }
}

void SysGestureTranslator::StartGlide(std::int32_t direction, const InputRecord& tmpl) {
    glide_.lastDirection.store(direction);
    // These are written before the thread is created, so the thread sees them.
    glide_.tmpl = tmpl;
    // Steps are counted from the start on the clock, so that a late thread
    // keeps the schedule.
    glide_.nextDueMs = links_.clock->NowMs() + kGlideStepMs;
    {
        std::lock_guard<std::mutex> guard(glide_.lock);
        glide_.stop = false;
    }
    glide_.thread = std::thread([this] {
        platform::NameCurrentThread("mouse-glide");
        RunGlide();
    });
}

void SysGestureTranslator::StopGlide() {
    // stop is set under the lock before the notify, so a waiting glide thread wakes and sees it.
    // Without a thread, only the state is reset.
    if (glide_.thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(glide_.lock);
            glide_.stop = true;
        }
        glide_.stopSignal.notify_all();
        glide_.thread.join();
    }
    glide_.lastDirection.store(0);
    glide_.remaining.store(0);
    glide_.active = false;
}

// Each step waits for its due time on the linked clock, then moves 1/steps of the way from the
// engine's last position to the start point. With three steps left, a last x of 300 and a start x
// of 0, the moves go to 200, 100 and 0.
void SysGestureTranslator::RunGlide() {
    while (glide_.remaining.load() > 0) {
        const std::uint64_t due = glide_.nextDueMs;
        glide_.nextDueMs += kGlideStepMs;
        bool stopped = false;
        std::int32_t startX = 0;
        std::int32_t startY = 0;
        {
            std::unique_lock<std::mutex> guard(glide_.lock);
            while (!glide_.stop) {
                const std::uint64_t now = links_.clock->NowMs();
                if (now >= due) {
                    break;
                }
                // Waits at most kClockSliceMs at a time and reads the clock again, so clock
                // changes are noticed within one slice. A notify ends the wait early.
                glide_.stopSignal.wait_for(guard, std::chrono::milliseconds(std::min(due - now, kClockSliceMs)));
            }
            stopped = glide_.stop;
            startX = glide_.startX;
            startY = glide_.startY;
        }
        if (stopped) {
            break;
        }
        // Integer division: a remainder of less than one step ends the loop.
        const std::int32_t steps = glide_.remaining.load() / kGlideStepMs;
        if (steps == 0) {
            break;
        }
        std::int32_t lastX = 0;
        std::int32_t lastY = 0;
        GetLastEnginePosition(lastX, lastY);
        MoveAndQueue(lastX + (startX - lastX) / steps, lastY + (startY - lastY) / steps, glide_.tmpl);
        glide_.remaining.fetch_sub(kGlideStepMs);
    }
    std::int32_t startX = 0;
    std::int32_t startY = 0;
    {
        std::lock_guard<std::mutex> guard(glide_.lock);
        startX = glide_.startX;
        startY = glide_.startY;
    }
    // The final move to the start point also runs after a stop, and StopGlide's join waits for it.
    MoveAndQueue(startX, startY, glide_.tmpl);
    glide_.lastDirection.store(0);
    glide_.remaining.store(0);
}

// Unlike ApplyTranslatorConfig, this accepts engine index 0 and sets inputEngine_ even when it is
// 0. An out-of-range index leaves the engines unchanged.
void SetupSysGestureTranslator(SysGestureTranslator& translator, const TranslatorConfig& config) {
    const auto index = static_cast<std::size_t>(config.mousePosEngine);
    if (index < translator.links_.engines->size()) {
        MousePosEngine* engine = GetMousePosEngine(*translator.links_.engines, index);
        translator.configuredEngine_ = engine;
        translator.currentEngine_.store(engine);
    }
    translator.inputEngine_ = config.inputEngine;
    ApplyTranslatorConfig(translator, config);
}

void ApplyTranslatorConfig(SysGestureTranslator& translator, const TranslatorConfig& config) {
    // Empty name, negative tolerance, engine 0 and input engine 0 keep the current values. The
    // action table is always rebuilt, and null entries are skipped.
    if (!config.name.empty()) {
        translator.name_ = config.name;
    }
    if (config.moveTolerance >= 0.0) {
        translator.moveTolerance_ = config.moveTolerance;
    }
    const auto index = static_cast<std::size_t>(config.mousePosEngine);
    if (config.mousePosEngine != 0 && index < translator.links_.engines->size()) {
        MousePosEngine* engine = GetMousePosEngine(*translator.links_.engines, index);
        translator.configuredEngine_ = engine;
        translator.currentEngine_.store(engine);
    }
    if (config.inputEngine != 0) {
        translator.inputEngine_ = config.inputEngine;
    }
    translator.actions_.clear();
    for (const auto& entry : config.entries) {
        if (entry) {
            RegisterGestureAction(*entry, translator);
        }
    }
}

void RegisterGestureAction(const GestureActionEntry& entry, SysGestureTranslator& translator) {
    // The entry is stored by value, and a later entry with the same code replaces an earlier one.
    translator.actions_[entry.code] = entry;
}

}  // namespace KX_MT_Service
