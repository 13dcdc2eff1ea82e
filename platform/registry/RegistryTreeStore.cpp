/*
 * Each typed operation is wrapped in a callback and handed to Read or Edit, which subclasses
 * define to guard and keep the tree. Getters run the lookup inside Read and copy the value out
 * into a local optional. Setters and deletes pass the tree operation's bool back through Edit.
 */
#include "platform/registry/RegistryTreeStore.h"

namespace platform {

// The result is filled only when the entry exists and holds exactly T, so a dword asked for as a
// string comes back empty. The value is copied inside the callback because the tree reference is
// only valid there.
template <typename T>
std::optional<T> RegistryTreeStore::Get(RegistryHive hive, const std::string& key, const std::string& name) const {
    std::optional<T> result;
    Read([&](const RegistryTree& tree) {
        if (const RegistryData* data = tree.Find(hive, key, name)) {
            if (const T* value = std::get_if<T>(data)) {
                result = *value;
            }
        }
    });
    return result;
}

std::optional<std::uint32_t> RegistryTreeStore::GetDword(RegistryHive hive, const std::string& key,
                                                         const std::string& name) const {
    return Get<std::uint32_t>(hive, key, name);
}

std::optional<std::string> RegistryTreeStore::GetString(RegistryHive hive, const std::string& key,
                                                        const std::string& name) const {
    return Get<std::string>(hive, key, name);
}

std::optional<std::vector<std::uint8_t>> RegistryTreeStore::GetBinary(RegistryHive hive, const std::string& key,
                                                                      const std::string& name) const {
    return Get<std::vector<std::uint8_t>>(hive, key, name);
}

bool RegistryTreeStore::SetDword(RegistryHive hive, const std::string& key, const std::string& name,
                                 std::uint32_t value) {
    // The tree's own bool for the change is what Edit receives; whether the change is kept and
    // what is returned depends on the subclass's Edit.
    return Edit([&](RegistryTree& tree) { return tree.Set(hive, key, name, value); });
}

bool RegistryTreeStore::SetString(RegistryHive hive, const std::string& key, const std::string& name,
                                  const std::string& value) {
    return Edit([&](RegistryTree& tree) { return tree.Set(hive, key, name, value); });
}

bool RegistryTreeStore::SetBinary(RegistryHive hive, const std::string& key, const std::string& name,
                                  const std::vector<std::uint8_t>& value) {
    return Edit([&](RegistryTree& tree) { return tree.Set(hive, key, name, value); });
}

bool RegistryTreeStore::DeleteValue(RegistryHive hive, const std::string& key, const std::string& name) {
    return Edit([&](RegistryTree& tree) { return tree.DeleteValue(hive, key, name); });
}

bool RegistryTreeStore::DeleteKey(RegistryHive hive, const std::string& key) {
    return Edit([&](RegistryTree& tree) { return tree.DeleteKey(hive, key); });
}

bool RegistryTreeStore::KeyExists(RegistryHive hive, const std::string& key) const {
    bool exists = false;
    // `exists` starts false and is set only inside the callback.
    Read([&](const RegistryTree& tree) { exists = tree.KeyExists(hive, key); });
    return exists;
}

}  // namespace platform
