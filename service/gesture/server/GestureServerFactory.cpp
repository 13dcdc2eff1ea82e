/*
 * Builds the gesture server's links from system-wide pieces and registers a factory that creates
 * the server over them.
 */
#include "service/gesture/server/GestureServerFactory.h"

#include "platform/process/ProcessControl.h"
#include "service/gesture/server/ProcessPriority.h"

namespace KX_MT_Service {

GestureServerLinks SystemGestureServerLinks() {
    // A function-local static, so the notifier address stored below stays valid for the whole
    // process.
    static platform::ConsoleNotifier notifier;
    GestureServerLinks links;
    links.translators = SystemTranslatorLinks();
    links.processes = &platform::SystemProcessControl();
    links.notifier = &notifier;
    links.setPriority = SetOwnProcessPriority;
    // Fixed when this file is compiled.
    links.buildStamp = __DATE__ " " __TIME__;
    return links;
}

std::unique_ptr<IGestureWindowServer> CreateGestureWindowServer() {
    return std::make_unique<GestureWindowServer>(SystemGestureServerLinks());
}

// Sets only createServer.
void AddGestureServerBinding(GestureLayerBindings& bindings) { bindings.createServer = CreateGestureWindowServer; }

}  // namespace KX_MT_Service
