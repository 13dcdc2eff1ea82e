#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commonlib/loop/EventLoop.h"
#include "panel/bus/MessageDispatcher.h"
#include "panel/core/PanelCore.h"
#include "panel/core/PresenterHooks.h"
#include "panel/device/CompositeDeviceRegistry.h"
#include "panel/device/FrameConnector.h"
#include "panel/device/FrameWatch.h"
#include "panel/device/PanelConfiguration.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"
#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

// The main window's frames beside its core: the configuration read at start,
// the composite registry, and the watch whose arrivals and removals reach the
// frame connector on the event loop. Made after the core and gone before it.
class PanelDevices {
public:
    struct Links {
        EventLoop& loop;
        PanelCore& core;
        PresenterHooks& hooks;
        platform::HidSystem& hid;
        platform::Clock& clock;
        platform::Notifier& notifier;
        MessageDispatcher& bus;
        // One line of the panel trace, one log line and one "[ERROR]:" line.
        std::function<void(const std::string&)> trace;
        std::function<void(const std::string&)> log;
        std::function<void(const std::string&)> logError;
    };

    // Reads the configuration file `configFile`.
    PanelDevices(Links links, const ConfigFileLocation& configFile);
    ~PanelDevices();
    PanelDevices(const PanelDevices&) = delete;
    PanelDevices& operator=(const PanelDevices&) = delete;

    const PanelConfiguration& Configuration() const { return configuration_; }
    CompositeDeviceRegistry& Composites() { return composites_; }
    FrameConnector& Connector() { return connector_; }

    // Warns when the other pointer driver keeps the frames away.
    void CheckForeignDriver();
    // Shows the boxes about a user's config.xml that was passed over for the
    // shipped one and about a calibration in it that was refused, if any;
    // after the start, so that touch works meanwhile.
    void TellOfRefusedSettings();
    // From now on frames coming and going are opened and closed.
    void StartWatch();

private:
    // Runs `step` on the loop while this object lives.
    void OnLoop(std::function<void()> step);

    Links links_;
    PanelConfiguration configuration_;
    CompositeDeviceRegistry composites_;
    FrameConnector connector_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    // Last: its worker stops first.
    FrameWatch watch_;
};

}  // namespace KX_MT_Service
