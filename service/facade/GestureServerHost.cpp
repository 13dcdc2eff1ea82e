/*
 * Builds the host and the input executor on first use from the gesture layer installed at that
 * moment. Each is published through an atomic pointer, so later callers skip the lock. The host
 * can be destroyed and built again, while the executor stays once it is created.
 */
#include "service/facade/GestureServerHost.h"

#include <mutex>
#include <utility>

namespace KX_MT_Service {

namespace {

// Creation of each singleton is serialised by its own mutex (in place of a spin
// lock); readers after the first creation go through the atomic pointer alone.
struct HostSlot {
    std::mutex mutex;
    std::atomic<GestureServerHost*> host{nullptr};
};

HostSlot& TheHostSlot() {
    static HostSlot slot;
    return slot;
}

struct ExecutorSlot {
    std::mutex mutex;
    std::unique_ptr<ISendInputExecutor> owner;
    std::atomic<ISendInputExecutor*> executor{nullptr};
};

ExecutorSlot& TheExecutorSlot() {
    static ExecutorSlot slot;
    return slot;
}

}  // namespace

GestureServerHost::GestureServerHost(std::unique_ptr<IGestureWindowServer> server, TouchPointFunction touchGate)
    : server_(std::move(server)), touchGate_(std::move(touchGate)) {}

GestureServerHost::~GestureServerHost() {
    // The gesture layer's point entry is dropped before the server is stopped.
    touchGate_ = nullptr;
    if (server_) {
        server_->Stop();
    }
    configFile_ = ConfigFileLocation(std::string());
}

GestureServerHost& GetGestureServerHost() {
    HostSlot& slot = TheHostSlot();
    if (GestureServerHost* host = slot.host.load(std::memory_order_acquire)) {
        return *host;
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    // This second check under the lock catches a host that another thread created between the
    // first load and taking the mutex.
    if (GestureServerHost* host = slot.host.load(std::memory_order_acquire)) {
        return *host;
    }
    const GestureLayerBindings layer = InstalledGestureLayer();
    std::unique_ptr<IGestureWindowServer> server;
    if (layer.createServer) {
        server = layer.createServer();
    }
    // With empty bindings the server is null and the gate is empty, so the host still exists but
    // every server call takes its failure path.
    auto host = std::make_unique<GestureServerHost>(std::move(server), layer.touchEntry);
    slot.host.store(host.get(), std::memory_order_release);
    // From here on, the raw pointer in the slot is the only owner. DestroyGestureServerHost wraps
    // it in a unique_ptr again.
    return *host.release();
}

void DestroyGestureServerHost() {
    HostSlot& slot = TheHostSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // The exchange empties the slot first, and the host is then deleted when `host` goes out of
    // scope at the closing brace.
    std::unique_ptr<GestureServerHost> host(slot.host.exchange(nullptr, std::memory_order_acq_rel));
}

ISendInputExecutor* GetSendInputExecutor() {
    ExecutorSlot& slot = TheExecutorSlot();
    if (ISendInputExecutor* executor = slot.executor.load(std::memory_order_acquire)) {
        return executor;
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Under the lock, `owner` is the authority, because it is set whenever an executor was
    // created.
    if (slot.owner) {
        return slot.owner.get();
    }
    const GestureLayerBindings layer = InstalledGestureLayer();
    if (!layer.createInputExecutor) {
        // Nothing is stored here, so a call made after a later install can still create the
        // executor.
        return nullptr;
    }
    slot.owner = layer.createInputExecutor();
    slot.executor.store(slot.owner.get(), std::memory_order_release);
    return slot.owner.get();
}

}  // namespace KX_MT_Service
