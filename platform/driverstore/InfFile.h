#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of a section: `key = value`, or a bare entry whose whole text is the key.
struct InfLine {
    std::string key;    // trimmed, a surrounding pair of quotes removed
    std::string value;  // trimmed, as written (quotes kept)
};

// A driver package's setup-information text: "[name]" sections of lines,
// ";" comments outside quotes, UTF-8 with or without a byte-order mark.
// Only texts whose "[Version]" section carries the signature "$Windows NT$"
// or "$Chicago$" open: the style every current package is written in.
class InfFile {
public:
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    // The text of `bytes` (the file's exact bytes, kept for comparing
    // packages), or nothing with `error` saying why it is no such text.
    static std::optional<InfFile> Parse(std::string bytes, std::string* error = nullptr);

    const std::string& Bytes() const { return bytes_; }
    // The lines of the section named `name` (names compare ignoring case);
    // sections of the same name are one. Nothing when there is no such section.
    const std::vector<InfLine>* Section(std::string_view name) const;
    // The value of the first line of `section` whose key is `key` (ignoring case).
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

private:
    struct NamedSection {
        std::string name;
        std::vector<InfLine> lines;
    };

    std::string bytes_;
    std::vector<NamedSection> sections_;
};

// True when both texts are equal when A-Z are taken as a-z.
bool InfNamesEqual(std::string_view left, std::string_view right);

}  // namespace platform
