/*
 * Carries out the utility's install and removal steps on a platform::DriverStore and reports each
 * step through the VerbosePrinter. Installing opens the INF from the program folder, copies it
 * into the store, copies it again with ReplaceOnly when the store already holds it, and then
 * installs the section. Removal first looks up the system folder. It then either walks
 * ReinstallBackups or collects the repository folders whose names begin with the INF name. Both
 * removal paths go through UninstallOemInf, which copies the INF in to learn its published name
 * and then uninstalls by that name. The constructor registers a refusal listener and the
 * destructor clears it, so the store must still be alive when the setup is destroyed.
 */
#include "drvinst/DriverSetup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace drvinst {
namespace {

using platform::CopyResult;
using platform::CopyStyle;
using platform::EntryType;
using platform::StoreStatus;

// Codes are printed with %d, which expects an int, so the unsigned code is cast before it is
// passed as a vararg.
int PrintableCode(std::uint32_t code) { return static_cast<int>(code); }

}  // namespace

DriverSetup::DriverSetup(platform::DriverStore& store, std::string programFolder, VerbosePrinter& printer)
    : store_(store), programFolder_(std::move(programFolder)), printer_(printer) {
    // The lambda captures this and writes to printer_, so it is valid only while the setup lives;
    // the destructor removes it.
    store_.SetRefusalListener(
        [this](const std::string& link) { printer_.VerbosePrint("refused symbolic link:%s\n", link.c_str()); });
}

// Cleared here so the store can never call back into a setup that no longer exists.
DriverSetup::~DriverSetup() { store_.SetRefusalListener(nullptr); }

// A backup is a real folder holding "DriverFiles/<name>"; the store follows no link on the way.
bool DriverSetup::HoldsBackup(const std::string& folder, const InfName& name) {
    // Only an entry the store reports as File counts. A folder or any other entry at that path
    // makes the backup folder neither uninstalled nor recycled.
    return store_.TypeOf(folder + "/DriverFiles/" + name.str()) == EntryType::File;
}

std::optional<std::string> DriverSetup::SystemFolder() {
    int error = 0;
    // The store fills error only for the log line; callers see just nullopt and skip their whole
    // step.
    std::optional<std::string> folder = store_.SystemFolder(error);
    if (!folder) {
        printer_.VerbosePrint("getsystemdir fail:%d\n", error);
        return std::nullopt;
    }
    printer_.VerbosePrint("systemdir:%s\n", folder->c_str());
    return folder;
}

void DriverSetup::InstallInf(const InfName& name, const std::string& section) {
    // The constructor's contract has programFolder_ ending in '/', and InfName holds a plain file
    // name, so this path stays inside the program folder.
    const std::string path = programFolder_ + name.str();
    StoreStatus opened;
    const std::optional<platform::InfFile> inf = store_.OpenInf(path, opened);
    if (!inf) {
        // Said with the steps: a missing or unreadable INF otherwise leaves only the prompt.
        printer_.VerbosePrint("SetupOpenInfFile fail:%s\n", opened.text.c_str());
        return;
    }

    // NoOverwrite goes first. kErrorFileExists means the store holds the package already, and only
    // that code leads to a second copy with ReplaceOnly over its files.
    CopyResult copy = store_.CopyOemInf(path, CopyStyle::NoOverwrite);
    if (copy.status.code == platform::kErrorFileExists) {
        printer_.VerbosePrint("already exist,name of \"%s\", overwrite\n", name.c_str());
        copy = store_.CopyOemInf(path, CopyStyle::ReplaceOnly);
    }
    // This check also catches a failed ReplaceOnly retry.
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
    // A folder that cannot be listed and an empty one both give an empty list and the same "not
    // found" line; error is not printed here.
    const std::vector<std::string> entries = store_.FolderNames(backups, error).value_or(std::vector<std::string>{});
    if (entries.empty()) {
        printer_.VerbosePrint("not found dir:%s\n", (backups + "/*").c_str());
        return;
    }
    // Becomes true after the first successful uninstall, and later backups are then only recycled.
    // A failure leaves it false, so the next backup tries again: in the tests 0000 fails, 0001
    // uninstalls and 0002 is only recycled.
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
        // Every folder holding the INF is recycled, whether its uninstall failed, succeeded or was
        // skipped.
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
    std::vector<std::string> matches = store_.FolderNames(repository, error).value_or(std::vector<std::string>{});
    std::erase_if(matches, [&](const std::string& entry) {
        // Keeps only real folders whose names start with the INF name, matched case by case: for
        // "a.inf", "a.inf_x" is kept, "ab.inf_x" is dropped, and a file "a.inf_note" is dropped by
        // its type.
        return !entry.starts_with(name.str()) || store_.TypeOf(repository + "/" + entry) != EntryType::Folder;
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
    // The result is accepted both on success (the INF was just published) and on kErrorFileExists
    // (it was published earlier). Either way destination names the published copy.
    const CopyResult copy = store_.CopyOemInf(path, CopyStyle::NoOverwrite);
    if (!copy.status.Ok() && copy.status.code != platform::kErrorFileExists) {
        printer_.VerbosePrint("SetupCopyOEMInf fail:%d\n", PrintableCode(copy.status.code));
        return copy.status;
    }
    printer_.VerbosePrint("name of \"%s\" is\n\"%s\"\n", path.c_str(), copy.destination.c_str());
    // Keeps the last path component, so "<root>/inf/oem0.inf" gives "oem0.inf". With no '/' at
    // all, npos + 1 wraps to 0 and the whole string is kept.
    const std::string oemName = copy.destination.substr(copy.destination.rfind('/') + 1);
    printer_.VerbosePrint("destInfName:%s\n", oemName.c_str());
    // The store uninstalls by the published name, not by the source path.
    const StoreStatus status = store_.UninstallOemInf(oemName);
    if (status.Ok()) {
        printer_.VerbosePrint("SetupUninstallOEMInf succeed\n");
    } else {
        printer_.VerbosePrint("SetupUninstallOEMInf fail:%d\n", PrintableCode(status.code));
    }
    return status;
}

}  // namespace drvinst
