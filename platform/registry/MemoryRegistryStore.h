#pragma once

#include <mutex>

#include "platform/registry/RegistryTreeStore.h"

namespace platform {

// A registry that lives only in this object; for tests.
class MemoryRegistryStore final : public RegistryTreeStore {
protected:
    void Read(const std::function<void(const RegistryTree&)>& read) const override;
    bool Edit(const std::function<bool(RegistryTree&)>& edit) override;

private:
    mutable std::mutex lock_;
    RegistryTree tree_;
};

}  // namespace platform
