/*
 * Works out which window, process and gesture translator a touch belongs to. FindTarget and
 * QueryTargetApplication map touch coordinates to pixels and pick the magnifier, the window at the
 * point or the foreground window, in that order. SelectTranslatorForProcess first tries the
 * per-process table, then scores the application bindings against the process name from
 * GetProcessName, then falls back to the caller's default. Bindings, process assignments and
 * cached names sit behind three separate mutexes, and each method releases one before taking the
 * next. SetProcessTranslator prunes ended processes once the table reaches a threshold that grows
 * or shrinks with what survives.
 */
#include "service/gesture/translator/TargetSelector.h"

#include <fnmatch.h>

#include <cerrno>
#include <filesystem>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kMagnifierClass = "KXTouchMagnifierWindow";
constexpr const char* kMagnifierTitle = "KXTouchMagnifier";
constexpr const char* kViewerName = "orbviewer";

std::string WithoutExe(const std::string& name) {
    const std::string lower = ToLowerString(name);
    // The length must exceed four, so "app.exe" becomes "app" while ".exe" alone stays ".exe".
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) return lower.substr(0, lower.size() - 4);
    return lower;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether a file of the folder matches the pattern, without regard to case.
bool FolderHas(const std::string& folder, const char* pattern) {
    std::error_code error;
    // The error_code overload leaves the iterator at its end when the folder cannot be opened, so
    // a missing folder yields false instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // FNM_CASEFOLD is a GNU extension, so "room*" also matches "Room_3d.dat".
        if (fnmatch(pattern, entry.path().filename().c_str(), FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

}  // namespace

bool SameApplicationName(const std::string& a, const std::string& b) { return WithoutExe(a) == WithoutExe(b); }

TargetSelector::TargetSelector(TargetSelectorLinks links) : links_(std::move(links)) {}

bool TargetSelector::FindMagnifierWindowAt(int x, int y, platform::WindowId& window) {
    // A result of 0 means no magnifier window exists.
    const platform::WindowId magnifier = links_.windows->FindWindow(kMagnifierClass, kMagnifierTitle);
    // The window system reports no rectangles: the magnifier covers the point
    // when it is the window found there.
    if (magnifier == 0 || links_.windows->WindowAt(x, y) != magnifier) return false;
    window = magnifier;
    return true;
}

bool TargetSelector::WindowAtPoint(int x, int y, platform::WindowId& window, int& pid) {
    // The magnifier is tried first. Only when it is not under the point does the plain window
    // lookup decide.
    if (!FindMagnifierWindowAt(x, y, window)) window = links_.windows->WindowAt(x, y);
    if (window == 0) {
        // exchange returns the previous flag, so only the first miss in a run is logged. The store
        // below re-arms it once a window is found.
        if (!windowMissing_.exchange(true)) {
            GetErrorLog().LogError(" get null wnd at:(%d, %d),@@:%d\n", x, y, errno);
        }
        pid = -1;
        return false;
    }
    // A window whose owner cannot be read still counts as found, with pid -1.
    pid = links_.windows->ProcessId(window).value_or(-1);
    windowMissing_.store(false);
    return true;
}

Target TargetSelector::TargetAtPixel(int x, int y) {
    Target target;
    // Without a window system, the default Target is returned: window 0, pid -1.
    if (links_.windows == nullptr) return target;
    if (WindowAtPoint(x, y, target.window, target.pid)) return target;
    // No window at the point: the foreground window stands in. Success here leaves windowMissing_
    // as it was.
    target.window = links_.windows->ForegroundWindow();
    if (target.window == 0) {
        if (!windowMissing_.exchange(true)) GetErrorLog().LogError(" get null foreground wnd, @@:%d \n", errno);
        target.pid = -1;
        return target;
    }
    target.pid = links_.windows->ProcessId(target.window).value_or(-1);
    return target;
}

Target TargetSelector::FindTarget(std::int32_t x, std::int32_t y) {
    const ScreenGeometry geometry = links_.geometry ? links_.geometry() : GetScreenGeometry();
    // Converts x and y from touch units to screen pixels in place, using the injected geometry
    // when one was given.
    MapToScreenPixels(geometry, x, y);
    return TargetAtPixel(x, y);
}

std::string TargetSelector::QueryTargetApplication(std::int32_t x, std::int32_t y) {
    const ScreenGeometry geometry = links_.geometry ? links_.geometry() : GetScreenGeometry();
    std::uint32_t px = static_cast<std::uint32_t>(x);
    std::uint32_t py = static_cast<std::uint32_t>(y);
    // The unsigned mapping variant is used here, with the signed inputs reinterpreted as unsigned
    // and converted back for the lookup.
    MapToScreenPixelsUnsigned(geometry, px, py);
    return GetProcessName(TargetAtPixel(static_cast<int>(px), static_cast<int>(py)).pid);
}

std::optional<uid_t> TargetSelector::UserOfProcess(int pid) {
    // Negative pids are touches under no window, so they belong to the desktop's user.
    if (pid < 0) return links_.serviceUser;
    if (links_.processes == nullptr) return std::nullopt;
    const std::optional<unsigned> owner = links_.processes->OwnerUid(pid);
    if (!owner) return std::nullopt;
    return static_cast<uid_t>(*owner);
}

TranslatorPtr TargetSelector::SelectTranslatorForProcess(int pid, const TranslatorPtr& defaultTranslator) {
    // The process's user is read once at most: for a restricted assignment, or to look its name up.
    std::optional<ProcessUser> user;
    const auto userOfProcess = [&] {
        if (!user) user = ProcessUser::Of(UserOfProcess(pid));
        return *user;
    };
    std::optional<ProcessBinding> assigned;
    {
        std::lock_guard<std::mutex> guard(processLock_);
        const auto found = processTable_.find(pid);
        if (found != processTable_.end()) assigned = found->second;
    }
    // An assignment of a process that is no longer its user's (its id was
    // taken again) is passed over and replaced below.
    if (assigned && (!assigned->user || userOfProcess().Takes(assigned->user))) return assigned->translator;
    // No version resources here: description and version are empty.
    const std::string name = GetProcessName(pid);
    // The lambda fetches the user only now, when the cached assignment was missing or rejected.
    // Description and version are empty, so only entries without them can match.
    if (const Binding found = BestBinding(name, "", "", userOfProcess()); found.translator) {
        std::lock_guard<std::mutex> guard(processLock_);
        // The match is cached with its user restriction, so a later reuse of this pid by another
        // user is caught by the Takes check above.
        processTable_[pid] = {found.translator, found.user};
        return found.translator;
    }
    std::lock_guard<std::mutex> guard(processLock_);
    // A named process with no binding caches the default without restriction. An unnamed one, such
    // as pid -1, is not cached, and its rejected stale assignment is dropped.
    if (!name.empty()) {
        processTable_[pid] = {defaultTranslator, std::nullopt};
    } else if (assigned) {
        processTable_.erase(pid);
    }
    return defaultTranslator;
}

TargetSelector::Binding TargetSelector::BestBinding(const std::string& name, const std::string& description,
                                                   const std::string& version, ProcessUser user) const {
    std::lock_guard<std::mutex> guard(applicationLock_);
    // best starts at 0 and every match scores at least 2, so the first match always wins until a
    // strictly higher score appears; equal later scores keep the earlier entry.
    int best = 0;
    Binding found;
    for (std::size_t i = 0; i < applications_.size(); ++i) {
        const ApplicationEntry& entry = applications_[i];
        if (!SameApplicationName(entry.name, name) || !user.Takes(entry.user)) continue;
        int score = 1;
        // Empty description and version are substrings of anything, so they only restrict when
        // set. Description match gives 2; a version that is a prefix, not just a substring, adds
        // 1.
        if (!entry.description.empty() || !entry.version.empty()) {
            if (!Contains(description, entry.description) || !Contains(version, entry.version)) continue;
            score = entry.description.empty() ? 1 : 2;
            if (!entry.version.empty() && version.rfind(entry.version, 0) == 0) ++score;
        }
        // The process's own user's binding breaks a tie.
        score = 2 * score + (entry.user ? 1 : 0);
        if (score > best) {
            best = score;
            found = {static_cast<int>(i), entry.translator, entry.user};
        }
    }
    return found;
}

TranslatorPtr TargetSelector::FindAppTranslator(const std::string& name, const std::string& description,
                                                const std::string& version, int* index, ProcessUser user) const {
    const Binding found = BestBinding(name, description, version, user);
    // index is written only on a match, so the caller's initial value survives a miss.
    if (found.index >= 0 && index != nullptr) *index = found.index;
    return found.translator;
}

TranslatorPtr TargetSelector::FindAppEntry(const std::string& name, const std::string& description,
                                           const std::string& version, int* index) const {
    std::lock_guard<std::mutex> guard(applicationLock_);
    for (std::size_t i = 0; i < applications_.size(); ++i) {
        const ApplicationEntry& entry = applications_[i];
        // Unrestricted entries and the service user's own entries are the only ones considered.
        if (entry.user && *entry.user != links_.serviceUser) continue;
        if (SameApplicationName(entry.name, name) && ToLowerString(entry.description) == ToLowerString(description) &&
            ToLowerString(entry.version) == ToLowerString(version) && entry.translator) {
            if (index != nullptr) *index = static_cast<int>(i);
            return entry.translator;
        }
    }
    return nullptr;
}

void TargetSelector::SetProcessTranslator(int pid, const TranslatorPtr& translator, std::optional<uid_t> user) {
    {
        std::lock_guard<std::mutex> guard(processLock_);
        const auto found = processTable_.find(pid);
        if (found != processTable_.end()) {
            // An existing pid is overwritten without counting toward pruning.
            found->second = {translator, user};
            return;
        }
    }
    const int size = static_cast<int>(ProcessTableSize());
    // Size and threshold are read under separate lock acquisitions, and the insert below happens
    // after pruning.
    if (size >= PruneThreshold()) {
        PruneProcessTable();
        const int m = static_cast<int>(ProcessTableSize());
        std::lock_guard<std::mutex> guard(processLock_);
        int t = pruneThreshold_;
        // Example: threshold 8, table 8, one process ended → m 7 → reset to 8. All 8 alive → 12.
        // Threshold 27, m 10 → 18, then 12, where 12 - 4 < 10 stops the loop.
        if (m <= 7) {
            t = kInitialPruneThreshold;
        } else if (m >= t) {
            t += t / 2;
        } else {
            while (t - t / 3 >= m) t -= t / 3;
        }
        pruneThreshold_ = t;
    }
    std::lock_guard<std::mutex> guard(processLock_);
    processTable_[pid] = {translator, user};
}

void TargetSelector::AssignAppTranslator(const std::string& name, const TranslatorPtr& translator,
                                         std::optional<uid_t> user) {
    // Another user's client never takes over a binding that serves others.
    const auto mayTakeOver = [&](const ApplicationEntry& entry) {
        if (!user) return true;
        if (entry.user) return *entry.user == *user;
        // An unrestricted binding is taken over only by the service's own user or by an
        // unrestricted caller.
        return *user == links_.serviceUser;
    };
    std::lock_guard<std::mutex> guard(applicationLock_);
    for (ApplicationEntry& entry : applications_) {
        if (SameApplicationName(entry.name, name) && entry.description.empty() && entry.version.empty() &&
            mayTakeOver(entry)) {
            entry.translator = translator;
            // Taking over also replaces the entry's restriction, so a configured binding becomes
            // limited to this user.
            entry.user = user;
            return;
        }
    }
    // Appended entries have empty description and version, so they score as name-only bindings.
    applications_.push_back({name, "", "", translator, user});
}

void TargetSelector::ForgetBinding(const std::string& name, int pid, const TranslatorPtr& translator, uid_t user) {
    {
        std::lock_guard<std::mutex> guard(applicationLock_);
        std::erase_if(applications_, [&](const ApplicationEntry& entry) {
            // Comparing the optional with a uid_t matches only entries restricted to exactly that
            // user. Unrestricted entries are never removed here.
            return entry.translator == translator && entry.user == user && SameApplicationName(entry.name, name);
        });
    }
    std::lock_guard<std::mutex> guard(processLock_);
    const auto found = processTable_.find(pid);
    if (found != processTable_.end() && found->second.translator == translator && found->second.user == user) {
        processTable_.erase(found);
    }
}

void TargetSelector::BindApplication(const AppTranslatorEntry& entry, const TranslatorPtr& translator,
                                     const TranslatorPtr& fallback) {
    if (!translator) {
        std::lock_guard<std::mutex> guard(applicationLock_);
        // Always appended without looking for an existing entry, so repeated calls add duplicates.
        applications_.push_back({entry.appname, entry.appdescription, entry.appversion, fallback, std::nullopt});
        return;
    }
    int index = -1;
    // FindAppEntry releases the lock before returning. The table may change before the relock, so
    // the index is range-checked again below.
    if (FindAppEntry(entry.appname, entry.appdescription, entry.appversion, &index)) {
        TranslatorPtr old;
        {
            std::lock_guard<std::mutex> guard(applicationLock_);
            if (index >= 0 && static_cast<std::size_t>(index) < applications_.size()) {
                old = applications_[index].translator;
                applications_[index].translator = translator;
                // A configured binding serves every user, so any client restriction on the entry
                // is cleared.
                applications_[index].user.reset();
            }
        }
        if (old) {
            std::lock_guard<std::mutex> guard(processLock_);
            for (auto& [pid, assigned] : processTable_) {
                // Processes cached with the replaced translator switch to the new one right away,
                // unrestricted.
                if (assigned.translator == old) assigned = {translator, std::nullopt};
            }
        }
        return;
    }
    std::lock_guard<std::mutex> guard(applicationLock_);
    applications_.push_back({entry.appname, entry.appdescription, entry.appversion, translator, std::nullopt});
}

void TargetSelector::ForgetTranslator(const TranslatorPtr& translator) {
    {
        std::lock_guard<std::mutex> guard(applicationLock_);
        std::erase_if(applications_, [&](const ApplicationEntry& entry) { return entry.translator == translator; });
    }
    std::lock_guard<std::mutex> guard(processLock_);
    // Process assignments go too, so a forgotten translator is never handed out again from the
    // cache.
    std::erase_if(processTable_, [&](const auto& item) { return item.second.translator == translator; });
}

void TargetSelector::PruneProcessTable() {
    std::vector<int> ended;
    {
        std::lock_guard<std::mutex> guard(processLock_);
        for (auto it = processTable_.begin(); it != processTable_.end();) {
            int error = 0;
            // Without process control every entry counts as ended and the table empties.
            if (links_.processes == nullptr || !links_.processes->OpenForQuery(it->first, error)) {
                ended.push_back(it->first);
                it = processTable_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::lock_guard<std::mutex> guard(nameLock_);
    // Cached names of ended pids are dropped too, so a reused pid has its name read again.
    for (int pid : ended) names_.erase(pid);
}

std::size_t TargetSelector::ProcessTableSize() const {
    std::lock_guard<std::mutex> guard(processLock_);
    return processTable_.size();
}

int TargetSelector::PruneThreshold() const {
    std::lock_guard<std::mutex> guard(processLock_);
    return pruneThreshold_;
}

TranslatorPtr TargetSelector::ProcessTranslator(int pid) const {
    std::lock_guard<std::mutex> guard(processLock_);
    const auto found = processTable_.find(pid);
    return found == processTable_.end() ? nullptr : found->second.translator;
}

std::vector<ApplicationEntry> TargetSelector::Applications() const {
    std::lock_guard<std::mutex> guard(applicationLock_);
    return applications_;
}

std::string TargetSelector::GetProcessName(int pid) {
    {
        std::lock_guard<std::mutex> guard(nameLock_);
        const auto found = names_.find(pid);
        // Cached results include "", so a pid whose path could not be read is not retried until
        // pruned.
        if (found != names_.end()) return found->second;
    }
    std::string name;
    const std::optional<std::string> path =
        links_.processes != nullptr && pid > 0 ? links_.processes->ImagePath(pid) : std::nullopt;
    if (path) {
        name = platform::ExeNameOfPath(*path);
        if (SameApplicationName(name, kViewerName)) {
            const std::size_t slash = path->rfind('/');
            const std::string variant =
                ViewerVariantName(slash == std::string::npos ? std::string() : path->substr(0, slash), pid);
            if (!variant.empty()) name = variant;
        }
        // Lowercased after the variant swap, so variants and plain names come back in lower case.
        name = ToLowerString(name);
    }
    std::lock_guard<std::mutex> guard(nameLock_);
    names_[pid] = name;
    return name;
}

std::string TargetSelector::ViewerVariantName(const std::string& folder, int pid) {
    {
        std::lock_guard<std::mutex> guard(nameLock_);
        // A one-slot cache keyed by pid. An empty result is cached as well.
        if (viewerPid_ == pid) return viewerVariant_;
    }
    static const struct {
        const char* pattern;
        const char* variant;
    } kMarkers[] = {
        {"Engine.cgr", "flowmotor_orbviewer"},
        {"room*", "plotdesk_orbviewer"},
        {"lib_in.cgr", "learnhall_orbviewer"},
    };
    std::string variant;
    // Markers are tried in table order, and the first file found decides.
    for (const auto& marker : kMarkers) {
        if (FolderHas(folder, marker.pattern)) {
            variant = marker.variant;
            break;
        }
    }
    std::lock_guard<std::mutex> guard(nameLock_);
    viewerPid_ = pid;
    viewerVariant_ = variant;
    return variant;
}

}  // namespace KX_MT_Service
