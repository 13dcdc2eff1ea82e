#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

// Environment variables changed for the life of the object (and so for the
// programs a test starts meanwhile), then put back as they were.
class ScopedVariables {
public:
    ScopedVariables() = default;
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) Apply(name, value);
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

    // Sets `name`, or removes it when `value` is empty.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        Apply(name, value);
    }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testing_support
