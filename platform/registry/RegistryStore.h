#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// A typed key/value store laid out like the system registry: values live under a
// hive and a key path ("software\\korvex"); key paths and value names compare
// without regard to letter case. Strings are UTF-8.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    virtual std::optional<std::uint32_t> GetDword(RegistryHive hive, const std::string& key, const std::string& name) const = 0;
    virtual std::optional<std::string> GetString(RegistryHive hive, const std::string& key, const std::string& name) const = 0;
    virtual std::optional<std::vector<std::uint8_t>> GetBinary(RegistryHive hive, const std::string& key, const std::string& name) const = 0;

    // Setters and deletions return false when the change could not be stored.
    virtual bool SetDword(RegistryHive hive, const std::string& key, const std::string& name, std::uint32_t value) = 0;
    virtual bool SetString(RegistryHive hive, const std::string& key, const std::string& name, const std::string& value) = 0;
    virtual bool SetBinary(RegistryHive hive, const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value) = 0;
    virtual bool DeleteValue(RegistryHive hive, const std::string& key, const std::string& name) = 0;
    virtual bool DeleteKey(RegistryHive hive, const std::string& key) = 0;
    virtual bool KeyExists(RegistryHive hive, const std::string& key) const = 0;
};

}  // namespace platform
