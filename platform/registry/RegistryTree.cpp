/*
 * Keeps every key in one ordered map indexed by hive and lower-cased normalized path, so each
 * operation first normalizes and lowers the caller's path before looking it up. Values sit in each
 * key's own map under their lower-cased name while keeping the spelling first used. A key's
 * descendants sort directly after its path plus a backslash, which lets DeleteKey erase a subtree
 * in one ordered sweep.
 */
#include "platform/registry/RegistryTree.h"

namespace platform {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change; UTF-8 multibyte bytes pass through untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The path's non-empty parts joined by single backslashes.
std::string Normalize(const std::string& path) {
    std::string result;
    std::size_t start = 0;
    // The <= lets the part after the last backslash be taken; for example "\\A\\B\\" yields
    // "A\\B".
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!result.empty()) result += '\\';
            result.append(path, start, end - start);
        }
        start = end + 1;
    }
    return result;
}

}  // namespace

const RegistryData* RegistryTree::Find(RegistryHive hive, const std::string& key, const std::string& name) const {
    const auto found = keys_.find({hive, Lower(Normalize(key))});
    if (found == keys_.end()) {
        return nullptr;
    }
    // Value names are lowered but not normalized.
    const auto value = found->second.values.find(Lower(name));
    return value == found->second.values.end() ? nullptr : &value->second.data;
}

bool RegistryTree::Set(RegistryHive hive, const std::string& key, const std::string& name, RegistryData data) {
    RegistryKey* target = Create(hive, key);
    if (!target) {
        return false;
    }
    // An existing entry keeps its original name spelling; only its data, including its type, is
    // replaced.
    auto [value, added] = target->values.try_emplace(Lower(name), RegistryValue{name, {}});
    value->second.data = std::move(data);
    return true;
}

bool RegistryTree::CreateKey(RegistryHive hive, const std::string& key) {
    return Create(hive, key) != nullptr;
}

RegistryKey* RegistryTree::Create(RegistryHive hive, const std::string& key) {
    const std::string path = Normalize(key);
    if (path.empty()) {
        return nullptr;
    }
    RegistryKey* last = nullptr;
    std::size_t end = 0;
    do {
        // Each pass takes the next longer prefix, so "A\\B" creates "A" and then "A\\B"; the final
        // npos makes substr take the whole path.
        end = path.find('\\', end + 1);
        const std::string prefix = path.substr(0, end);
        auto [entry, added] = keys_.try_emplace({hive, Lower(prefix)});
        if (added) {
            entry->second.hive = hive;
            entry->second.path = prefix;
        }
        last = &entry->second;
    } while (end != std::string::npos);
    return last;
}

bool RegistryTree::DeleteValue(RegistryHive hive, const std::string& key, const std::string& name) {
    const auto found = keys_.find({hive, Lower(Normalize(key))});
    return found != keys_.end() && found->second.values.erase(Lower(name)) > 0;
}

bool RegistryTree::DeleteKey(RegistryHive hive, const std::string& key) {
    const std::string path = Lower(Normalize(key));
    const auto found = keys_.find({hive, path});
    if (path.empty() || found == keys_.end()) {
        return false;
    }
    keys_.erase(found);
    const std::string below = path + '\\';
    auto child = keys_.lower_bound({hive, below});
    // The hive test stops the sweep from running into the next hive's keys, which sort after this
    // one.
    while (child != keys_.end() && child->first.first == hive && child->first.second.compare(0, below.size(), below) == 0) {
        child = keys_.erase(child);
    }
    return true;
}

bool RegistryTree::KeyExists(RegistryHive hive, const std::string& key) const {
    const std::string path = Lower(Normalize(key));
    return !path.empty() && keys_.count({hive, path}) > 0;
}

}  // namespace platform
