#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "commonlib/system/ScreenGeometry.h"
#include "platform/process/ProcessControl.h"
#include "platform/window/WindowSystem.h"
#include "service/config/ServerOptions.h"
#include "service/input/translator/GestureTranslator.h"

namespace KX_MT_Service {

using TranslatorPtr = std::shared_ptr<GestureTranslator>;

// One application binding. The name is an executable name; the description and
// version are required substrings of the process's own (empty: any).
struct ApplicationEntry {
    std::string name;
    std::string description;
    std::string version;
    TranslatorPtr translator;
    // A client's binding serves only processes of the client's user; none: any
    // user's (the configuration's, and root's clients').
    std::optional<uid_t> user;
};

// Whose process a lookup is for: any user's, or one user's (nothing: a
// process whose user cannot be told, which only unrestricted bindings serve).
struct ProcessUser {
    bool any = true;
    std::optional<uid_t> user;

    static ProcessUser Any() { return {}; }
    static ProcessUser Of(std::optional<uid_t> user) { return {false, user}; }
    bool Takes(const std::optional<uid_t>& restriction) const {
        return !restriction || any || (user && *user == *restriction);
    }
};

// Executable names are equal without regard to case and to a trailing ".exe"
// on either side, so bindings written with the Windows name match here.
bool SameApplicationName(const std::string& a, const std::string& b);

struct TargetSelectorLinks {
    platform::WindowSystem* windows = nullptr;
    platform::ProcessControl* processes = nullptr;
    std::function<ScreenGeometry()> geometry;
    // The user of the desktop whose touches these are: the touches under no
    // window (process id -1) are theirs.
    uid_t serviceUser = ::geteuid();
};

// The window and process under a point; pid -1 when unknown.
struct Target {
    platform::WindowId window = 0;
    int pid = -1;
};

// Decides which application a touch sequence belongs to and which translator
// serves it: the application table (bindings), the per-process table (cache and
// assignments) and the process-name cache. Every table is locked, as the touch
// thread, the server's receive thread and the service core all use them; no two
// of its locks are held at once.
class TargetSelector {
public:
    static constexpr int kInitialPruneThreshold = 8;

    explicit TargetSelector(TargetSelectorLinks links);

    // The window under the point (touch units): the magnifier over it, the
    // window at it, else the foreground window.
    Target FindTarget(std::int32_t x, std::int32_t y);
    std::string QueryTargetApplication(std::int32_t x, std::int32_t y);

    // A binding restricted to a user serves the process only while the process
    // is that user's, whatever the tables say.
    TranslatorPtr SelectTranslatorForProcess(int pid, const TranslatorPtr& defaultTranslator);
    // The best scoring binding's translator among those serving `user`'s
    // processes, or null. At equal scores a binding of the process's own user
    // wins over one for any user.
    TranslatorPtr FindAppTranslator(const std::string& name, const std::string& description,
                                    const std::string& version, int* index = nullptr,
                                    ProcessUser user = ProcessUser::Any()) const;
    // The first binding whose three texts equal these, or null; bindings
    // restricted to users other than the service's are not the configuration's to take.
    TranslatorPtr FindAppEntry(const std::string& name, const std::string& description, const std::string& version,
                               int* index = nullptr) const;
    // `user`: the process is served only while it is that user's (none: any).
    void SetProcessTranslator(int pid, const TranslatorPtr& translator, std::optional<uid_t> user = std::nullopt);
    // Takes over the name's binding where `user` may (any binding for none; one
    // of the same user; the configuration's for the service's user), else adds one.
    void AssignAppTranslator(const std::string& name, const TranslatorPtr& translator,
                             std::optional<uid_t> user = std::nullopt);
    // Drops the name's bindings to `translator` restricted to `user`, and the
    // process's assignment to it.
    void ForgetBinding(const std::string& name, int pid, const TranslatorPtr& translator, uid_t user);
    // The user a process runs as; the service's for -1 (no window); nothing
    // when it cannot be told.
    std::optional<uid_t> UserOfProcess(int pid);
    // A configured binding; `translator` null when the configuration names an
    // unknown translator (the binding then holds `fallback`).
    void BindApplication(const AppTranslatorEntry& entry, const TranslatorPtr& translator,
                         const TranslatorPtr& fallback);
    // Drops every binding and process assignment that holds `translator`.
    void ForgetTranslator(const TranslatorPtr& translator);

    void PruneProcessTable();
    std::size_t ProcessTableSize() const;
    int PruneThreshold() const;
    TranslatorPtr ProcessTranslator(int pid) const;
    std::vector<ApplicationEntry> Applications() const;

    // The lower-case executable name of the process; "" when it cannot be read.
    std::string GetProcessName(int pid);
    // The viewer variant marked by a file in its folder, or "".
    std::string ViewerVariantName(const std::string& folder, int pid);

private:
    struct Binding {
        int index = -1;
        TranslatorPtr translator;
        std::optional<uid_t> user;
    };
    Binding BestBinding(const std::string& name, const std::string& description, const std::string& version,
                        ProcessUser user) const;
    bool WindowAtPoint(int x, int y, platform::WindowId& window, int& pid);
    bool FindMagnifierWindowAt(int x, int y, platform::WindowId& window);
    Target TargetAtPixel(int x, int y);

    TargetSelectorLinks links_;

    mutable std::mutex applicationLock_;
    std::vector<ApplicationEntry> applications_;

    struct ProcessBinding {
        TranslatorPtr translator;
        std::optional<uid_t> user;  // as ApplicationEntry::user
    };

    mutable std::mutex processLock_;
    std::map<int, ProcessBinding> processTable_;
    int pruneThreshold_ = kInitialPruneThreshold;

    std::mutex nameLock_;
    std::map<int, std::string> names_;
    int viewerPid_ = 0;
    std::string viewerVariant_;

    // The missing window is logged once until a window is found again, rather
    // than on every touch of a desktop without windows.
    std::atomic<bool> windowMissing_{false};
};

}  // namespace KX_MT_Service
