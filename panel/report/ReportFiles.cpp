/*
 * Picks the report files of one extension from a folder for Send Log. Names that end with the
 * extension, belong to regular files and parse as a time stamp become candidates, sorted by name.
 * Those within the report window of now are taken, and if none are, the single newest candidate by
 * NewestFirstKey is taken instead.
 */
#include "panel/report/ReportFiles.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>

#include "commonlib/log/LogTime.h"

namespace KX_MT_Service {
namespace {

constexpr int kReportHours = 36;

struct StampedName {
    std::string name;
    std::tm stamp;
};

// Age in rough days against `now`; among equal ages the later time of day is newer.
std::tuple<long long, int, int, int> NewestFirstKey(const std::tm& stamp, const std::tm& now) {
    // Months count as 30 days and years as 365, so the age only orders stamps. With now on
    // 2026-12-14, a 2026-11-30 stamp gets 1*30 + (14-30) = 14 and a 2026-12-01 stamp 13, so the
    // December one is newer. A future stamp gets a negative age and sorts before both.
    const long long age = (static_cast<long long>(now.tm_year) - stamp.tm_year) * 365 +
                          (static_cast<long long>(now.tm_mon) - stamp.tm_mon) * 30 +
                          (static_cast<long long>(now.tm_mday) - stamp.tm_mday);
    return {age, -stamp.tm_hour, -stamp.tm_min, -stamp.tm_sec};
}

}  // namespace

void CollectReportFiles(const std::string& folder, const std::string& extension, std::vector<std::string>& list,
                        const std::tm& now) {
    std::vector<StampedName> candidates;
    std::error_code error;
    // A folder that cannot be opened sets `error` and yields nothing; an error while iterating
    // ends the walk, keeping the candidates found so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::tm stamp{};
        std::error_code typeError;
        if (name.size() < extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0 ||
            !entry->is_regular_file(typeError) || !ParseTimeStampName(name, stamp)) {
            continue;
        }
        candidates.push_back({name, stamp});
    }
    // Directory order is unspecified; sorting by name fixes the output order and makes min_element
    // below pick the first name among equal stamps.
    std::sort(candidates.begin(), candidates.end(),
              [](const StampedName& a, const StampedName& b) { return a.name < b.name; });

    std::vector<std::string> taken;
    for (const StampedName& candidate : candidates) {
        if (HoursBetween(candidate.stamp, now) <= kReportHours) {
            taken.push_back(candidate.name);
        }
    }
    if (taken.empty() && !candidates.empty()) {
        const auto newest = std::min_element(candidates.begin(), candidates.end(),
                                             [&now](const StampedName& a, const StampedName& b) {
                                                 return NewestFirstKey(a.stamp, now) < NewestFirstKey(b.stamp, now);
                                             });
        taken.push_back(newest->name);
    }
    for (const std::string& name : taken) {
        list.push_back(folder + "/" + name);
    }
}

}  // namespace KX_MT_Service
