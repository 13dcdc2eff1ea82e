#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/registry/RegistryStore.h"

namespace platform {

using RegistryData = std::variant<std::uint32_t, std::string, std::vector<std::uint8_t>>;

struct RegistryValue {
    std::string name;  // spelled as first written
    RegistryData data;
};

struct RegistryKey {
    RegistryHive hive = RegistryHive::LocalMachine;
    std::string path;                              // spelled as first written, '\'-separated
    std::map<std::string, RegistryValue> values;   // by ASCII lower-case name
};

// The keys and values of a registry, without locking or storage. Key paths are
// split at backslashes with empty parts dropped, so "a\\b", "\\A\\B\\" name the
// same key; paths and value names compare without regard to ASCII letter case.
// Creating a key creates its parents, as the system registry does.
class RegistryTree {
public:
    using KeyId = std::pair<RegistryHive, std::string>;  // hive and lower-case path

    // Null when the key or value does not exist.
    const RegistryData* Find(RegistryHive hive, const std::string& key, const std::string& name) const;
    // False only when the key path is empty.
    bool Set(RegistryHive hive, const std::string& key, const std::string& name, RegistryData data);
    bool CreateKey(RegistryHive hive, const std::string& key);
    // False when there was nothing to delete.
    bool DeleteValue(RegistryHive hive, const std::string& key, const std::string& name);
    // Deletes the key with its values and every key below it.
    bool DeleteKey(RegistryHive hive, const std::string& key);
    bool KeyExists(RegistryHive hive, const std::string& key) const;

    // Every key, parents before their children.
    const std::map<KeyId, RegistryKey>& Keys() const { return keys_; }

private:
    RegistryKey* Create(RegistryHive hive, const std::string& key);

    std::map<KeyId, RegistryKey> keys_;
};

}  // namespace platform
