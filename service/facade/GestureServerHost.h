#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "service/config/ServiceConfig.h"
#include "service/facade/GestureLayerBindings.h"
#include "service/facade/IGestureWindowServer.h"
#include "service/facade/ISendInputExecutor.h"

namespace KX_MT_Service {

// The gesture window server together with the configuration object. One
// instance, created on first use by `GetGestureServerHost`.
class GestureServerHost {
public:
    // `server` may be null when no gesture layer is installed; every operation
    // that needs it then takes its failure path.
    GestureServerHost(std::unique_ptr<IGestureWindowServer> server, TouchPointFunction touchGate);
    ~GestureServerHost();
    GestureServerHost(const GestureServerHost&) = delete;
    GestureServerHost& operator=(const GestureServerHost&) = delete;

    IGestureWindowServer* Server() const { return server_.get(); }
    ServiceConfig& Config() { return config_; }

    // Decides whether a point goes on to the digitizer; consulted only once the
    // gesture machine exists, so the entry never runs without it.
    const TouchPointFunction& TouchGate() const { return touchGate_; }
    bool GestureMachineReady() const { return gestureMachineReady_.load(std::memory_order_acquire); }
    void SetGestureMachineReady(bool ready) { gestureMachineReady_.store(ready, std::memory_order_release); }

    // The text of the configuration file as it is now: the user's copy once a
    // save made it; empty when it cannot be read.
    std::string ConfigText() const { return configFile_.Read().text; }
    void SetConfigPath(const ConfigFileLocation& file) { configFile_ = file; }

private:
    // Declared in construction order; destruction runs backwards, so the
    // configuration goes before the server, as the server may still refer to it.
    std::unique_ptr<IGestureWindowServer> server_;
    ServiceConfig config_;
    TouchPointFunction touchGate_;
    ConfigFileLocation configFile_{std::string()};
    std::atomic<bool> gestureMachineReady_{false};
};

// Creates the host on the first call with the installed gesture layer; later
// calls return the same object without taking the lock.
GestureServerHost& GetGestureServerHost();
// Shutdown: destroys the host. Nothing else may use it at that time (point
// handlers and the control reader have stopped); a later call of
// `GetGestureServerHost` builds a new one.
void DestroyGestureServerHost();

// The input executor, created on first use with the installed gesture layer;
// null while no gesture layer provides one. Lives until the process ends.
ISendInputExecutor* GetSendInputExecutor();

}  // namespace KX_MT_Service
