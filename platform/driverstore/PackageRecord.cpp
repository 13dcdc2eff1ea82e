/*
 * Reads and writes a package's record. The first line is "package <kRepository>/<folder>", where
 * folder is one plain name. Each following line is "section <name>", and every line ends in '\n'.
 * Format writes the same layout, so its output parses again whenever folder is such a name and no
 * section holds a '\n'.
 */
#include "platform/driverstore/PackageRecord.h"

namespace platform {
namespace {

constexpr std::string_view kPackage = "package ";
constexpr std::string_view kSection = "section ";

// One path component only: no '/', no NUL, and neither "." nor "..".
bool IsFolderName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<PackageRecord> PackageRecord::Parse(std::string_view text) {
    PackageRecord record;
    bool first = true;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        // Every line, the last included, must end in '\n'; a record whose last line lacks it is
        // refused whole.
        if (newline == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (first) {
            if (!line.starts_with(kPackage)) return std::nullopt;
            const std::string_view path = line.substr(kPackage.size());
            // Requires '/' right after the prefix, so a name that merely begins with kRepository's
            // text is refused.
            if (!path.starts_with(kRepository) || path.size() <= kRepository.size() ||
                path[kRepository.size()] != '/') {
                return std::nullopt;
            }
            record.folder = path.substr(kRepository.size() + 1);
            if (!IsFolderName(record.folder)) return std::nullopt;
            first = false;
        } else if (line.starts_with(kSection) && line.size() > kSection.size()) {
            record.sections.emplace_back(line.substr(kSection.size()));
        } else {
            return std::nullopt;
        }
    }
    if (first) return std::nullopt;
    return record;
}

std::string PackageRecord::Format() const {
    std::string text = std::string(kPackage) + std::string(kRepository) + "/" + folder + "\n";
    for (const std::string& section : sections) {
        text += std::string(kSection) + section + "\n";
    }
    return text;
}

}  // namespace platform
