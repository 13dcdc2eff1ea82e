/*
 * Opens the user's private folders. OpenBaseFolder checks the base, and with Make::Yes makes it;
 * each FolderStep is then opened through the ConfinedFolder before it, so every step is relative
 * to a folder already checked. A failing step becomes a FolderProblem naming that step by its
 * `what`. The config and state folders put the system folder "korvex" first, and the state folder
 * adds the caller's step after it.
 */
#include "platform/files/PrivateFolders.h"

#include <cerrno>

#include "platform/files/UserFolders.h"

namespace platform {
namespace {

constexpr const char* kSystemFolder = "korvex";

}  // namespace

std::optional<ConfinedFolder> OpenPrivateFolder(const std::string& base, const std::vector<FolderStep>& steps,
                                                ConfinedFolder::Make make, FolderProblem& problem,
                                                ConfinedFolder::Access access) {
    std::optional<ConfinedFolder> folder = OpenBaseFolder(base, make, problem, access);
    if (!folder) return std::nullopt;
    ConfinedFolder::Failure failure;
    for (const FolderStep& step : steps) {
        // Assigning over `folder` lets the parent go once the child is open; a failure leaves it
        // empty and `failure` says why.
        folder = folder->Open(step.name, make, failure);
        if (!folder) {
            problem = ProblemOf(failure, step.what, make);
            return std::nullopt;
        }
    }
    // Reset on success so nothing from an earlier use of `problem` is reported; the tests expect
    // Kind::Opened here.
    problem = {};
    return folder;
}

std::string BaseFolderRefusal() {
    for (const std::string& base : {ConfigHome(), StateHome()}) {
        if (base.empty()) continue;
        FolderProblem problem;
        // The returned folder is discarded, since only `problem` matters; with Make::No nothing is
        // made, and a missing base is not reported, only a refusal.
        OpenBaseFolder(base, ConfinedFolder::Make::No, problem);
        if (problem.kind == FolderProblem::Kind::Refused) return problem.line;
    }
    return {};
}

std::optional<ConfinedFolder> OpenUserConfigFolder(ConfinedFolder::Make make, FolderProblem& problem) {
    const std::string base = ConfigHome();
    if (base.empty()) {
        // An empty ConfigHome is reported as a refusal with ENOENT and no path, so callers treat
        // it like any other unusable folder.
        problem = {FolderProblem::Kind::Refused, ENOENT, "",
                   "there is no settings folder: the user has no home folder"};
        return std::nullopt;
    }
    return OpenPrivateFolder(base, {{kSystemFolder, "settings folder"}}, make, problem);
}

std::optional<ConfinedFolder> OpenUserStateFolder(const FolderStep& folder, ConfinedFolder::Make make,
                                                  FolderProblem& problem) {
    const std::string base = StateHome();
    if (base.empty()) {
        problem = {FolderProblem::Kind::Refused, ENOENT, "",
                   "there is no " + folder.what + ": the user has no home folder"};
        return std::nullopt;
    }
    return OpenPrivateFolder(base, {{kSystemFolder, "state folder"}, folder}, make, problem);
}

}  // namespace platform
