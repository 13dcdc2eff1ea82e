#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/config/ServerOptions.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/input/actions/InputAction.h"
#include "service/input/engines/MousePosEngineTable.h"
#include "service/input/translator/GestureTranslator.h"

namespace platform {
class Clock;
class WindowControl;
}  // namespace platform

namespace KX_MT_Service {

class HeldInputs;
class SendInputExecutor;

// What a translator reaches outside itself; tests put fakes in place.
struct TranslatorLinks {
    SendInputExecutor* executor = nullptr;
    HeldInputs* held = nullptr;
    // Mouse records for the input-hook library ("directinput").
    std::function<void(const InputRecord&)> postHookInput;
    platform::WindowSystem* windows = nullptr;
    platform::WindowControl* windowControl = nullptr;
    platform::Clock* clock = nullptr;
    GestureThresholds* thresholds = nullptr;
    const MousePosEngineTable* engines = nullptr;
    MousePosEngine* defaultEngine = nullptr;
    // The server's default mouse position (point selector).
    std::function<int()> defaultMousePosition;
    // An absolute mouse position (0..65535) to a desktop pixel.
    std::function<void(std::int32_t& x, std::int32_t& y)> absoluteToPixels;
};

// The service's executor, held inputs, hook writer, desktop and engines.
TranslatorLinks SystemTranslatorLinks();

// The configurable translator: answers each gesture code with its configured
// list of actions.
class SysGestureTranslator final : public GestureTranslator {
public:
    explicit SysGestureTranslator(TranslatorLinks links);
    // Stops a running glide and releases what this translator holds down.
    ~SysGestureTranslator() override;
    SysGestureTranslator(const SysGestureTranslator&) = delete;
    SysGestureTranslator& operator=(const SysGestureTranslator&) = delete;

    void Activate(platform::WindowId window) override;
    void Deactivate() override;
    void OnGesture(const GestureRecord& record) override;
    std::string Name() const override;

    void SetCommandSink(TranslatorCommandSink* sink) { commandSink_ = sink; }
    MousePosEngine* CurrentEngine() const { return currentEngine_.load(); }
    MousePosEngine* ConfiguredEngine() const { return configuredEngine_; }
    std::int32_t InputEngine() const { return inputEngine_; }
    double MoveTolerance() const { return moveTolerance_; }

    static constexpr std::uint32_t kMessageTimeoutMs = 400;
    static constexpr std::int32_t kGlideStepMs = 10;
    // Wheel notches one gesture step sends at most; a tiny configured amount
    // would otherwise turn one step into millions of records.
    static constexpr std::int64_t kMaxWheelNotches = 64;

private:
    friend void SetupSysGestureTranslator(SysGestureTranslator& translator, const TranslatorConfig& config);
    friend void ApplyTranslatorConfig(SysGestureTranslator& translator, const TranslatorConfig& config);
    friend void RegisterGestureAction(const GestureActionEntry& entry, SysGestureTranslator& translator);

    void ExecuteActions(const std::vector<InputAction>& actions, const GestureRecord& record);
    void MouseStep(InputRecord record, const GestureRecord& gesture, std::vector<InputRecord>& list);
    void ActionPoint(const InputRecord& record, const GestureRecord& gesture, std::int32_t& x, std::int32_t& y);
    void HardwareStep(const HardwareAction& action, std::vector<InputRecord>& list);
    void KeyStep(const KeyAction& action, std::vector<InputRecord>& list);
    void MessageStep(const MessageAction& action, const GestureRecord& gesture);
    void SendMouseMessages(platform::WindowId target, const InputRecord& record);
    void ReturnMouseStep(const ReturnMouseAction& action, const GestureRecord& gesture);
    void StartGlide(std::int32_t direction, const InputRecord& tmpl);
    void StopGlide();
    void RunGlide();
    void MoveAndQueue(std::int32_t x, std::int32_t y, const InputRecord& tmpl);
    void Send(const std::vector<InputRecord>& list);

    TranslatorLinks links_;
    std::string name_;
    double moveTolerance_ = -1.0;
    std::optional<std::int32_t> savedTolerance_;
    bool leftDown_ = false;
    bool rightDown_ = false;
    bool middleDown_ = false;
    std::int32_t lastClickX_ = 0;
    std::int32_t lastClickY_ = 0;
    std::uint64_t lastClickTime_ = 0;
    std::int32_t dbclickRadius_ = 3;
    std::int32_t dbclickTime_ = 500;
    double wheelRest_ = 0.0;
    GestureCode wheelCode_ = kGestureNone;
    GestureCode lastGestureCode_ = kGestureNone;
    bool gestureChanged_ = false;
    platform::WindowId window_ = 0;
    std::map<std::int32_t, GestureActionEntry> actions_;
    MousePosEngine* configuredEngine_ = nullptr;
    std::atomic<MousePosEngine*> currentEngine_{nullptr};
    std::int32_t inputEngine_ = 0;
    TranslatorCommandSink* commandSink_ = nullptr;
    std::int32_t countedCode_ = kGestureNone;
    std::int32_t continuousCount_ = 0;

    // The gliding return of "auto_back_mouse".
    struct ReturnMouseGlide {
        bool active = false;
        std::int32_t startX = 0;
        std::int32_t startY = 0;
        std::uint32_t downFlags = 0;
        InputRecord tmpl{};
        std::atomic<std::int32_t> remaining{0};
        // Touched by the glide thread only while it runs.
        std::uint64_t nextDueMs = 0;
        std::atomic<std::int32_t> lastDirection{0};
        std::mutex lock;
        std::condition_variable stopSignal;
        bool stop = false;
        std::thread thread;
    } glide_;
};

// A translator newly built from the configuration: engines and input engine as
// configured, then the rest of the configuration.
void SetupSysGestureTranslator(SysGestureTranslator& translator, const TranslatorConfig& config);
// Applies a configuration (also on a reload): what it sets replaces what the
// translator has, and its actions replace the action table.
void ApplyTranslatorConfig(SysGestureTranslator& translator, const TranslatorConfig& config);
// The entry becomes the translator's answer to its code.
void RegisterGestureAction(const GestureActionEntry& entry, SysGestureTranslator& translator);

}  // namespace KX_MT_Service
