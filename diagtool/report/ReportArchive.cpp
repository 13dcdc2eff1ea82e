#include "diagtool/report/ReportArchive.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "commonlib/archive/ArchiveMask.h"
#include "commonlib/archive/ZipWriter.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/report/WorkFiles.h"
#include "platform/files/RegularFile.h"
#include "platform/notifier/Notifier.h"

namespace scopewell {

namespace {

// Far above any trace (12 MiB) or sample; keeps a stray file from filling memory.
constexpr std::size_t kMaxEntryBytes = 256u * 1024 * 1024;

std::string EntryName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file `name` of the work folder, read through its descriptor.
bool ReadWhole(const std::optional<platform::ConfinedFolder>& work, const std::string& name, std::string& content) {
    if (!work || name.empty()) return false;
    const platform::UniqueFd fd = work->OpenForReading(name);
    return fd.Valid() && platform::ReadRegularFile(fd.Get(), kMaxEntryBytes, content);
}

}  // namespace

std::string BuildReportArchive(const std::string& serial, ReportFiles& files, platform::Notifier& notifier) {
    // Only into the user's own "Report" folder: a refused one gets nothing,
    // and the traces stay in the work folder.
    const std::optional<platform::ConfinedFolder> folder = StateFolderOrWarn(KX_MT_Service::kReportFolder, notifier);
    if (!folder) {
        files.traces.clear();
        return {};
    }
    const std::optional<platform::ConfinedFolder> work =
        KX_MT_Service::OpenStateFolder(KX_MT_Service::kWorkFolder, platform::ConfinedFolder::Make::No);
    const std::string archiveName = KX_MT_Service::FileNameFromOutside(serial) + ".vsr";
    std::vector<std::string> names;
    for (const std::string& path : files.reportFiles) names.push_back(EntryName(path));
    names.push_back(EntryName(files.reportLogPath));
    const std::size_t firstTrace = names.size();
    for (const std::string& path : files.traces) names.push_back(EntryName(path));

    std::vector<bool> packed(names.size(), false);
    std::string bytes;
    KX_MT_Service::ZipArchiveHandle archive = KX_MT_Service::ZipWriter::Open(std::nullopt);
    if (archive) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string content;
            if (!ReadWhole(work, names[i], content)) continue;
            // The writer takes no empty entry; an empty file holds nothing to lose.
            packed[i] = content.empty() || KX_MT_Service::ZipWriter::AddBuffer(archive.get(), content.data(), names[i],
                                                                               content.size()) ==
                                               KX_MT_Service::kZipOk;
        }
        if (KX_MT_Service::ZipWriter::Close(std::move(archive), bytes) != KX_MT_Service::kZipOk) {
            packed.assign(names.size(), false);
        }
    }
    KX_MT_Service::MaskArchiveHead(bytes);
    const bool saved = !bytes.empty() && folder->WriteFile(archiveName, bytes);
    const int error = bytes.empty() ? EIO : errno;
    files.traces.clear();
    if (!saved) {
        // The traces stay, and no archive is handed on: one of an earlier inspection
        // under the same name must never pass for this one.
        const std::string line =
            "the report could not be saved to " + folder->PathOf(archiveName) + ": " + std::strerror(error);
        KX_MT_Service::SayOnce(line);
        notifier.Notify(platform::NoticeKind::Warning, "Warning", line + "\n");
        return {};
    }
    // A trace that did not reach the archive is kept: deleting it would lose it.
    for (std::size_t i = firstTrace; i < names.size(); ++i) {
        if (packed[i]) work->Remove(names[i]);
    }
    return folder->PathOf(archiveName);
}

}  // namespace scopewell
