/*
 * Keeps one process-wide copy of the bindings behind a mutex. Installing replaces the copy whole,
 * and each reader gets its own copy, so a later install cannot change bindings a caller already
 * holds.
 */
#include "service/facade/GestureLayerBindings.h"

#include <mutex>
#include <utility>

namespace KX_MT_Service {

namespace {

std::mutex& BindingsMutex() {
    static std::mutex mutex;
    return mutex;
}

GestureLayerBindings& Bindings() {
    static GestureLayerBindings bindings;
    return bindings;
}

}  // namespace

void InstallGestureLayer(GestureLayerBindings bindings) {
    std::lock_guard<std::mutex> lock(BindingsMutex());
    Bindings() = std::move(bindings);
}

GestureLayerBindings InstalledGestureLayer() {
    std::lock_guard<std::mutex> lock(BindingsMutex());
    return Bindings();
}

}  // namespace KX_MT_Service
