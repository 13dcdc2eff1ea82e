#include "diagtool/report/ReportArchive.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "commonlib/archive/ArchiveMask.h"
#include "commonlib/archive/ZipWriter.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/report/WorkFiles.h"

namespace scopewell {

namespace {

std::string EntryName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

std::string BuildReportArchive(const std::string& serial, ReportFiles& files, platform::Notifier& notifier) {
    // Only into the user's own "Report" folder: a refused one gets nothing,
    // and the traces stay in the work folder.
    const std::string folder = StateFolderOrWarn(KX_MT_Service::kReportFolder, notifier);
    if (folder.empty()) {
        files.traces.clear();
        return {};
    }
    const std::string archivePath = folder + "/" + KX_MT_Service::FileNameFromOutside(serial) + ".vsr";
    std::vector<std::string> paths = files.reportFiles;
    paths.push_back(files.reportLogPath);
    const std::size_t firstTrace = paths.size();
    paths.insert(paths.end(), files.traces.begin(), files.traces.end());

    std::vector<bool> packed(paths.size(), false);
    KX_MT_Service::ZipArchiveHandle archive = KX_MT_Service::ZipWriter::Open(archivePath, std::nullopt);
    if (archive) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::string content;
            if (paths[i].empty() || !ReadWhole(paths[i], content)) continue;
            // The writer takes no empty entry; an empty file holds nothing to lose.
            packed[i] = content.empty() || KX_MT_Service::ZipWriter::AddBuffer(archive.get(), content.data(),
                                                                               EntryName(paths[i]), content.size()) ==
                                               KX_MT_Service::kZipOk;
        }
        if (KX_MT_Service::ZipWriter::Close(std::move(archive)) != KX_MT_Service::kZipOk) packed.assign(paths.size(), false);
    }
    KX_MT_Service::MaskArchiveHead(archivePath);
    // A trace that did not reach the archive is kept: deleting it would lose it.
    for (std::size_t i = firstTrace; i < paths.size(); ++i) {
        if (packed[i]) std::remove(paths[i].c_str());
    }
    files.traces.clear();
    return archivePath;
}

}  // namespace scopewell
