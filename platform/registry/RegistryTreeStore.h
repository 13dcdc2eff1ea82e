#pragma once

#include <functional>

#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryTree.h"

namespace platform {

// The typed operations of a RegistryStore over a RegistryTree; the stores
// decide how the tree is guarded and kept. A value of another type than the
// one asked for reads as missing.
class RegistryTreeStore : public RegistryStore {
public:
    std::optional<std::uint32_t> GetDword(RegistryHive hive, const std::string& key, const std::string& name) const override;
    std::optional<std::string> GetString(RegistryHive hive, const std::string& key, const std::string& name) const override;
    std::optional<std::vector<std::uint8_t>> GetBinary(RegistryHive hive, const std::string& key, const std::string& name) const override;

    bool SetDword(RegistryHive hive, const std::string& key, const std::string& name, std::uint32_t value) override;
    bool SetString(RegistryHive hive, const std::string& key, const std::string& name, const std::string& value) override;
    bool SetBinary(RegistryHive hive, const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value) override;
    bool DeleteValue(RegistryHive hive, const std::string& key, const std::string& name) override;
    bool DeleteKey(RegistryHive hive, const std::string& key) override;
    bool KeyExists(RegistryHive hive, const std::string& key) const override;

protected:
    // Runs `read` on the current tree, guarded.
    virtual void Read(const std::function<void(const RegistryTree&)>& read) const = 0;
    // Applies `edit` and keeps the result when it returns true; false when the
    // edit changed nothing or the change could not be kept.
    virtual bool Edit(const std::function<bool(RegistryTree&)>& edit) = 0;

private:
    template <typename T>
    std::optional<T> Get(RegistryHive hive, const std::string& key, const std::string& name) const;
};

}  // namespace platform
