#pragma once

#include <optional>
#include <string>

#include "drvinst/InfName.h"
#include "drvinst/VerbosePrinter.h"
#include "platform/driverstore/DriverStore.h"

namespace drvinst {

// Installs driver packages from INF files in the program folder into the
// system's driver store, and removes packages from it. Every symbolic link the
// store refuses to follow is named through the printer while the setup lives.
class DriverSetup {
public:
    // `programFolder` ends with '/'.
    DriverSetup(platform::DriverStore& store, std::string programFolder, VerbosePrinter& printer);
    ~DriverSetup();
    DriverSetup(const DriverSetup&) = delete;
    DriverSetup& operator=(const DriverSetup&) = delete;

    // Copies the package of the INF `name` beside the program into the store
    // (again over its files when it is there already) and installs `section`.
    void InstallInf(const InfName& name, const std::string& section);
    // Uninstalls the package kept in the system's reinstall backups under
    // `name` once, and moves every backup folder that holds it to the recycle bin.
    void RemoveInfBackups(const InfName& name);
    // Uninstalls every package of the repository whose folder begins with `name`.
    void RemoveInfFromStore(const InfName& name);
    // Uninstalls the package whose INF is at `path`, finding its published
    // name by copying it in: a package the store does not hold goes in and out again.
    platform::StoreStatus UninstallOemInf(const std::string& path);

private:
    std::optional<std::string> SystemFolder();
    bool HoldsBackup(const std::string& folder, const InfName& name);

    platform::DriverStore& store_;
    std::string programFolder_;
    VerbosePrinter& printer_;
};

}  // namespace drvinst
