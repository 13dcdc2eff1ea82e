/*
 * Holds the process's single emitter and touch manager behind free functions. A shared_mutex
 * guards both pointers: creation and destruction take it exclusively, while feeding, enabling,
 * setting the hook, wake control and reset take it shared. Shared calls may therefore run at the
 * same time, and only the manager's own lock orders them. Each function checks for a missing
 * object and then returns a fixed value or does nothing.
 */
#include "service/gesture/manager/TouchManagerInstance.h"

#include <exception>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "platform/clock/Clock.h"
#include "service/facade/ServiceFacade.h"

namespace KX_MT_Service {

namespace {

struct Instance {
    // Shared by feeders, exclusive for creation and destruction.
    std::shared_mutex lock;
    std::unique_ptr<GestureEventEmitter> emitter;
    std::unique_ptr<TouchManager> manager;
};

Instance& TheInstance() {
    // A function-local static, initialised on the first call.
    static Instance instance;
    return instance;
}

}  // namespace

bool CreateTouchManager() {
    Instance& instance = TheInstance();
    std::unique_lock<std::shared_mutex> lock(instance.lock);
    if (instance.manager) {
        return true;
    }
    try {
        // Nothing is published until the worker has started. On failure both objects are destroyed
        // at return and the instance stays empty, so a later call can try again.
        auto emitter = std::make_unique<GestureEventEmitter>(GetGestureThresholds(), platform::SystemClock());
        auto manager = std::make_unique<TouchManager>(*emitter, GetGestureThresholds(), platform::SystemClock());
        if (!emitter->StartWorker()) {
            return false;
        }
        instance.emitter = std::move(emitter);
        instance.manager = std::move(manager);
    } catch (const std::exception& error) {
        GetErrorLog().LogError(" create touch manager fail:%s\n", error.what());
        return false;
    }
    return true;
}

bool EnableTouchManager() {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    if (!instance.manager) {
        return false;
    }
    // Each record is passed on to ForwardGesture.
    instance.manager->Enable([](const GestureRecord& gesture) { ForwardGesture(gesture); });
    return true;
}

void DestroyTouchManager() {
    Instance& instance = TheInstance();
    std::unique_lock<std::shared_mutex> lock(instance.lock);
    if (instance.emitter) {
        // The worker is stopped before anything is freed. The manager is deleted before the
        // emitter it refers to.
        instance.emitter->StopWorker();
    }
    instance.manager.reset();
    instance.emitter.reset();
}

bool SetTouchManagerHook(TouchHook hook) {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    if (!instance.manager) {
        return false;
    }
    instance.manager->SetTouchHook(std::move(hook));
    return true;
}

bool FeedTouchManager(int id, int kind, int x, int y, int w, int h) {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    if (!instance.manager) {
        // Without a manager the point goes on to the digitizer.
        return true;
    }
    // The id is narrowed to 16 bits, so values outside that range wrap.
    return instance.manager->HandleTouch(kind, static_cast<std::int16_t>(id), x, y, w, h);
}

void HoldGestureWakes() {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    if (instance.emitter) {
        instance.emitter->HoldWakes();
    }
}

void ReleaseGestureWakes() {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    if (instance.emitter) {
        instance.emitter->ReleaseWakes();
    }
}

void ResetTouchManager() {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    if (instance.manager) {
        instance.manager->ReleaseAllFingers();
    }
}

GestureEventEmitter* GetGestureEventEmitter() {
    Instance& instance = TheInstance();
    std::shared_lock<std::shared_mutex> lock(instance.lock);
    // The pointer outlives the shared lock and is valid only until DestroyTouchManager.
    return instance.emitter.get();
}

}  // namespace KX_MT_Service
