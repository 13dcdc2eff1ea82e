#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/loop/EventLoop.h"
#include "panel/bus/MessageDispatcher.h"
#include "panel/core/PanelCore.h"
#include "panel/core/PresenterHooks.h"
#include "panel/device/CompositeDeviceRegistry.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// Category of the status record that says frames are kept from connecting.
inline constexpr std::int32_t kStatusStopFromConnecting = 5;
// The reason of the closes and opens that stop and resume connecting.
inline constexpr std::int32_t kReasonStopFromConnecting = 5;

// The main window's answers to frames coming and going and to the request to
// stop connecting them: it asks the core to open or close them. Runs on the
// event loop; bus messages are posted to it.
class FrameConnector final : public IMessageListener {
public:
    struct Links {
        EventLoop& loop;
        PanelCore& core;
        PresenterHooks& hooks;
        CompositeDeviceRegistry& composites;
        platform::HidSystem& hid;
        platform::Clock& clock;
        MessageDispatcher& bus;
        // One line of the panel trace, and one "[ERROR]:" line.
        std::function<void(const std::string&)> trace;
        std::function<void(const std::string&)> logError;
    };

    explicit FrameConnector(Links links);
    ~FrameConnector() override;
    FrameConnector(const FrameConnector&) = delete;
    FrameConnector& operator=(const FrameConnector&) = delete;

    // A frame was plugged in or out (path upper-cased). While the session is
    // locked these and a collection's arrival change nothing: the unlock
    // opens whatever frame is there then, and closes the frames that went.
    void PlugIn(const std::u16string& path);
    void PlugOut(const std::u16string& path);
    // The session was unlocked: the removals seen while it was locked take effect.
    void OnSessionUnlocked();
    // A touch collection of another kind arrived.
    void CollectionArrival(const std::u16string& path);
    // Opens the listed frame whose serial is `serial` (ignoring case), unless
    // a single frame is open or the composite open is another one's.
    void OpenBySerial(const std::u16string& serial, std::int32_t reason);
    // 0 stops connecting frames and closes the open ones, 1 connects again.
    void StopFromConnecting(std::int32_t action);

    void onMessage(const BusMessage& message) override;

private:
    void ReportStopStatus(std::int32_t state);

    Links links_;
    std::int32_t stopMessageId_;
    std::vector<std::u16string> removedWhileLocked_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace KX_MT_Service
