/*
 * Ties the frame watch to the connector: each watch callback only posts a step to the event loop,
 * so PlugIn, CollectionArrival and PlugOut run on the loop and not inside the callback. Members
 * are built in declaration order, so the configuration is loaded before the registry that takes
 * its composites, and the watch, declared last, is made after the connector it forwards to.
 */
#include "panel/device/PanelDevices.h"

#include "panel/device/ForeignDriver.h"

namespace KX_MT_Service {

PanelDevices::PanelDevices(Links links, const ConfigFileLocation& configFile)
    : links_(std::move(links)),
      configuration_(LoadPanelConfiguration(configFile, links_.logError)),
      composites_({links_.hid, [this](std::span<const std::uint8_t> message) { links_.core.Send(message); },
                   links_.log, links_.logError},
                  configuration_.composites),
      connector_({links_.loop, links_.core, links_.hooks, composites_, links_.hid, links_.clock, links_.bus,
                  links_.trace, links_.logError}),
      watch_(links_.hid, {[this](const std::u16string& path) { OnLoop([this, path] { connector_.PlugIn(path); }); },
                          [this](const std::u16string& path) {
                              OnLoop([this, path] { connector_.CollectionArrival(path); });
                          },
                          [this](const std::u16string& path) {
                              OnLoop([this, path] { connector_.PlugOut(path); });
                          }}) {}

PanelDevices::~PanelDevices() {
    // Runs before any member is destroyed, so the watch is stopped while the connector and
    // lifetime_ still exist.
    watch_.StopDeviceWatch();
}

void PanelDevices::OnLoop(std::function<void()> step) {
    // Captures only a weak reference: once this object and its lifetime_ are gone, a step still
    // queued finds it expired and does nothing.
    std::weak_ptr<int> alive = lifetime_;
    links_.loop.Post([alive, step = std::move(step)] {
        if (!alive.expired()) step();
    });
}

void PanelDevices::CheckForeignDriver() {
    if (IsForeignDriverInstalled(links_.hid)) {
        links_.notifier.Notify(platform::NoticeKind::Error, kForeignDriverCaption, kForeignDriverText);
    }
}

void PanelDevices::TellOfRefusedSettings() {
    // The passed-over notice comes first, then the refused calibration; each is shown only when
    // its text is non-empty.
    for (const std::string* text : {&configuration_.userCopyPassedOver, &configuration_.calibrationRefused}) {
        if (!text->empty()) links_.notifier.Notify(platform::NoticeKind::Error, kConfigureFileErrorCaption, *text);
    }
}

void PanelDevices::StartWatch() {
    watch_.Start();
}

}  // namespace KX_MT_Service
