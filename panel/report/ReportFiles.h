#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace KX_MT_Service {

// The kinds of report file in the log folder, in the order they are collected;
// the device layer writes its touch-data recordings as "<stamp>.kxg".
inline const std::vector<std::string> kReportFileExtensions = {".log", ".data.gz", ".exc.gz", ".kxg"};

// Appends to `list` the files of `folder` whose names end with `extension` and
// begin with a time stamp ("%d_%02d_%02d_%02d_%02d_%02d") at most 36 whole
// hours before `now` (local time; stamps in the future count too). When there
// is none, the one file with the newest stamp is taken instead. Paths are
// appended as folder + "/" + name, in name order.
void CollectReportFiles(const std::string& folder, const std::string& extension, std::vector<std::string>& list,
                        const std::tm& now);

}  // namespace KX_MT_Service
