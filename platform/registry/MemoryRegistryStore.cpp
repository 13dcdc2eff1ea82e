/*
 * Runs each read or edit callback on the in-memory tree while holding the object's mutex, so
 * callbacks never overlap.
 */
#include "platform/registry/MemoryRegistryStore.h"

namespace platform {

void MemoryRegistryStore::Read(const std::function<void(const RegistryTree&)>& read) const {
    std::lock_guard<std::mutex> hold(lock_);
    read(tree_);
}

bool MemoryRegistryStore::Edit(const std::function<bool(RegistryTree&)>& edit) {
    std::lock_guard<std::mutex> hold(lock_);
    return edit(tree_);
}

}  // namespace platform
