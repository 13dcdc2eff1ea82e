#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the store keeps beside a published package ("oem<N>.pkg"): its folder in
// the repository, then one line per section installed from it:
//   package system/DriverStore/FileRepository/<name>.inf_<crc>
//   section <name>
struct PackageRecord {
    static constexpr std::string_view kRepository = "system/DriverStore/FileRepository";

    std::string folder;  // the repository folder's own name
    std::vector<std::string> sections;

    // The record of `text`, or nothing when it is malformed or names a folder
    // outside the repository.
    static std::optional<PackageRecord> Parse(std::string_view text);
    std::string Format() const;
};

}  // namespace platform
