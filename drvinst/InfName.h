#pragma once

#include <optional>
#include <string>

namespace drvinst {

// An INF name from the command line that is a plain file name: it goes into
// paths and into the prefix search of the store, so it must not widen either.
class InfName {
public:
    // Nothing for names with "/", "\", "*", "?" or a control character, and for "." and "..".
    static std::optional<InfName> Parse(const std::string& name);

    const std::string& str() const { return name_; }
    const char* c_str() const { return name_.c_str(); }

private:
    explicit InfName(std::string name) : name_(std::move(name)) {}

    std::string name_;
};

}  // namespace drvinst
