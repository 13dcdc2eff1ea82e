#include "drvinst/DriverSetup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace drvinst {
namespace {

namespace fs = std::filesystem;
using platform::CopyResult;
using platform::CopyStyle;
using platform::StoreStatus;

// The names in `folder`, sorted; `error` holds the errno when it cannot be listed.
std::vector<std::string> FolderEntries(const std::string& folder, int& error) {
    std::vector<std::string> names;
    std::error_code listError;
    fs::directory_iterator entries(folder, listError);
    for (; !listError && entries != fs::directory_iterator(); entries.increment(listError)) {
        names.push_back(entries->path().filename().string());
    }
    error = listError.value();
    std::sort(names.begin(), names.end());
    return names;
}

fs::file_type TypeOf(const std::string& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type();
}

// A backup is a real folder holding "DriverFiles/<name>"; links are never followed.
bool HoldsBackup(const std::string& folder, const InfName& name) {
    return TypeOf(folder) == fs::file_type::directory &&
           TypeOf(folder + "/DriverFiles") == fs::file_type::directory &&
           TypeOf(folder + "/DriverFiles/" + name.str()) == fs::file_type::regular;
}

int PrintableCode(std::uint32_t code) { return static_cast<int>(code); }

}  // namespace

std::optional<std::string> DriverSetup::SystemFolder() {
    int error = 0;
    std::optional<std::string> folder = store_.SystemFolder(error);
    if (!folder) {
        printer_.VerbosePrint("getsystemdir fail:%d\n", error);
        return std::nullopt;
    }
    printer_.VerbosePrint("systemdir:%s\n", folder->c_str());
    return folder;
}

void DriverSetup::InstallInf(const InfName& name, const std::string& section) {
    const std::string path = programFolder_ + name.str();
    StoreStatus opened;
    const std::optional<platform::InfFile> inf = store_.OpenInf(path, opened);
    if (!inf) return;

    CopyResult copy = store_.CopyOemInf(path, CopyStyle::NoOverwrite);
    if (copy.status.code == platform::kErrorFileExists) {
        printer_.VerbosePrint("already exist,name of \"%s\", overwrite\n", name.c_str());
        copy = store_.CopyOemInf(path, CopyStyle::ReplaceOnly);
    }
    if (!copy.status.Ok()) {
        printer_.VerbosePrint("SetupCopyOEMInf fail:%d\n", PrintableCode(copy.status.code));
        return;
    }
    printer_.VerbosePrint("name of \"%s\" is\n\"%s\"\n", name.c_str(), copy.destination.c_str());
    // The section's directives describe a Windows system; its outcome is not reported.
    store_.InstallSection(*inf, section);
}

void DriverSetup::RemoveInfBackups(const InfName& name) {
    const std::optional<std::string> system = SystemFolder();
    if (!system) return;
    const std::string backups = *system + "/ReinstallBackups";
    int error = 0;
    const std::vector<std::string> entries = FolderEntries(backups, error);
    if (entries.empty()) {
        printer_.VerbosePrint("not found dir:%s\n", (backups + "/*").c_str());
        return;
    }
    bool uninstalled = false;
    for (const std::string& entry : entries) {
        const std::string folder = backups + "/" + entry;
        if (!HoldsBackup(folder, name)) continue;
        if (!uninstalled) {
            const StoreStatus status = UninstallOemInf(folder + "/DriverFiles/" + name.str());
            uninstalled = status.Ok();
            if (uninstalled) {
                printer_.VerbosePrint("succeed.\n");
            } else {
                printer_.VerbosePrint("failed:%s.\n", status.text.c_str());
            }
        }
        printer_.VerbosePrint("try to delete folder:%s\n", folder.c_str());
        const StoreStatus recycled = store_.RecycleFolder(folder);
        if (recycled.Ok()) {
            printer_.VerbosePrint("done\n");
        } else {
            printer_.VerbosePrint("fail:%s\n", recycled.text.c_str());
        }
    }
}

void DriverSetup::RemoveInfFromStore(const InfName& name) {
    const std::optional<std::string> system = SystemFolder();
    if (!system) return;
    const std::string repository = *system + "/DriverStore/FileRepository";
    int error = 0;
    // Collected before anything is removed: each uninstall takes its folder away.
    std::vector<std::string> matches = FolderEntries(repository, error);
    std::erase_if(matches, [&](const std::string& entry) {
        return !entry.starts_with(name.str()) || TypeOf(repository + "/" + entry) != fs::file_type::directory;
    });
    if (matches.empty()) {
        printer_.VerbosePrint("findfirst(%s) fail:%s\n", (repository + "/" + name.str() + "*").c_str(),
                              std::strerror(error != 0 ? error : ENOENT));
        return;
    }
    for (const std::string& entry : matches) {
        const std::string path = repository + "/" + entry + "/" + name.str();
        printer_.VerbosePrint("remove :%s,", path.c_str());
        const StoreStatus status = UninstallOemInf(path);
        if (status.Ok()) {
            printer_.VerbosePrint("succeed.\n");
        } else {
            printer_.VerbosePrint("failed:%s.\n", status.text.c_str());
        }
    }
}

StoreStatus DriverSetup::UninstallOemInf(const std::string& path) {
    const CopyResult copy = store_.CopyOemInf(path, CopyStyle::NoOverwrite);
    if (!copy.status.Ok() && copy.status.code != platform::kErrorFileExists) {
        printer_.VerbosePrint("SetupCopyOEMInf fail:%d\n", PrintableCode(copy.status.code));
        return copy.status;
    }
    printer_.VerbosePrint("name of \"%s\" is\n\"%s\"\n", path.c_str(), copy.destination.c_str());
    const std::string oemName = copy.destination.substr(copy.destination.rfind('/') + 1);
    printer_.VerbosePrint("destInfName:%s\n", oemName.c_str());
    const StoreStatus status = store_.UninstallOemInf(oemName);
    if (status.Ok()) {
        printer_.VerbosePrint("SetupUninstallOEMInf succeed\n");
    } else {
        printer_.VerbosePrint("SetupUninstallOEMInf fail:%d\n", PrintableCode(status.code));
    }
    return status;
}

}  // namespace drvinst
