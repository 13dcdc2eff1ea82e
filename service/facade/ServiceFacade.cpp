/*
 * Routes the service core's calls to the gesture window server held by the host, and decides for
 * each point whether it goes on to the digitizer. InitGestureServer must run first. It loads the
 * built-in and user configuration, creates the gesture machine, marks it ready and wires its touch
 * and gesture outputs, and any failed step returns -1. The forwarding functions check for a null
 * server and then do nothing, or return false or an empty name.
 */
#include "service/facade/ServiceFacade.h"

#include "commonlib/log/ErrorLog.h"
#include "service/facade/GestureServerHost.h"

namespace KX_MT_Service {

// Global touch switch, read relaxed for each point. A value of 0 keeps every point from the
// digitizer, whatever the gate decides.
std::atomic<std::int32_t> enableTouch{1};

int InitGestureServer(const std::string& builtInText, const ConfigFileLocation& configFile) {
    GestureServerHost& host = GetGestureServerHost();
    host.SetConfigPath(configFile);
    IGestureWindowServer* server = host.Server();
    if (server == nullptr || server->LoadConfiguration(builtInText) == -1) {
        GetErrorLog().LogError(" load cfg fail\n");
        return -1;
    }
    // The built-in text must load before the user's file. A failure of this second load returns -1
    // without logging.
    if (server->LoadConfiguration(configFile.Read().text) != 0) {
        return -1;
    }
    const GestureLayerBindings layer = InstalledGestureLayer();
    if (!layer.createTouchManager || !layer.createTouchManager()) {
        return -1;
    }
    // Readiness is set before the outputs are wired, so the gate stays enabled even when a later
    // step fails.
    host.SetGestureMachineReady(true);
    if (!layer.setTouchOutput || !layer.setTouchOutput(ForwardTouch)) {
        return -1;
    }
    if (!layer.enableTouchManager || !layer.enableTouchManager()) {
        return -1;
    }
    return 0;
}

void ForwardGesture(const GestureRecord& gesture) {
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->OnGesture(gesture);
    }
}

bool ForwardTouch(int id, int kind, int x, int y, int width, int height) {
    IGestureWindowServer* server = GetGestureServerHost().Server();
    return server != nullptr && server->OnTouch(id, kind, x, y, width, height);
}

bool DecideDigitizerPass(const TouchPointFunction& gate, bool machineReady, const ISendInputExecutor* executor,
                         std::int32_t touchEnabled, int id, int kind, int x, int y, int width, int height) {
    bool decision = false;
    // With no gate, or before the machine is ready, the decision starts as false.
    if (gate && machineReady) {
        decision = gate(id, kind, x, y, width, height);
    }
    // A missing or disabled executor lets the point pass, overriding the gate. For example, gate
    // false, executor disabled and touchEnabled 1 gives true.
    if (executor == nullptr || !executor->IsEnabled()) {
        decision = true;
    }
    return touchEnabled != 0 && decision;
}

bool ShouldSendToDigitizer(int id, int kind, int x, int y, int width, int height) {
    const GestureServerHost& host = GetGestureServerHost();
    return DecideDigitizerPass(host.TouchGate(), host.GestureMachineReady(), GetSendInputExecutor(),
                               enableTouch.load(std::memory_order_relaxed), id, kind, x, y, width, height);
}

void SetTouchDeviceInfo(const std::string& serial, std::uint16_t& widthMm, std::uint16_t& heightMm) {
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->SetDeviceInfo(widthMm, heightMm, serial);
    }
    const GestureLayerBindings layer = InstalledGestureLayer();
    // The server has already received the sizes as they were passed in. selectPhysicalSize may
    // then replace them only in the caller's variables.
    if (layer.selectPhysicalSize) {
        layer.selectPhysicalSize(serial, widthMm, heightMm);
    }
}

std::string GetTargetApplication(std::string& name, int x, int y) {
    IGestureWindowServer* server = GetGestureServerHost().Server();
    name = server != nullptr ? server->QueryTargetApplication(x, y) : std::string();
    return name;
}

void SendReplyToUiClient(const UiReplyValues& values, ClientSocket client, std::int32_t code) {
    IGestureWindowServer* server = GetGestureServerHost().Server();
    // A reply to a single client is dropped while the TCP part is not listening. The broadcast
    // below leaves that check to SendToUiClients.
    if (server == nullptr || !server->IsListening()) {
        return;
    }
    server->SendToClient(client, BuildReplyToUi(code, values));
}

void BroadcastReplyToUi(const UiReplyValues& values, std::int32_t code) {
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->SendToUiClients(BuildReplyToUi(code, values));
    }
}

}  // namespace KX_MT_Service
