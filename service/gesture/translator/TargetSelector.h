#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
};

// Executable names are equal without regard to case and to a trailing ".exe"
// on either side, so bindings written with the Windows name match here.
bool SameApplicationName(const std::string& a, const std::string& b);

struct TargetSelectorLinks {
    platform::WindowSystem* windows = nullptr;
    platform::ProcessControl* processes = nullptr;
    std::function<ScreenGeometry()> geometry;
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

    TranslatorPtr SelectTranslatorForProcess(int pid, const TranslatorPtr& defaultTranslator);
    // The best scoring binding's translator, or null.
    TranslatorPtr FindAppTranslator(const std::string& name, const std::string& description,
                                    const std::string& version, int* index = nullptr) const;
    // The first binding whose three texts equal these, or null.
    TranslatorPtr FindAppEntry(const std::string& name, const std::string& description, const std::string& version,
                               int* index = nullptr) const;
    void SetProcessTranslator(int pid, const TranslatorPtr& translator);
    void AssignAppTranslator(const std::string& name, const TranslatorPtr& translator);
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
    bool WindowAtPoint(int x, int y, platform::WindowId& window, int& pid);
    bool FindMagnifierWindowAt(int x, int y, platform::WindowId& window);
    Target TargetAtPixel(int x, int y);

    TargetSelectorLinks links_;

    mutable std::mutex applicationLock_;
    std::vector<ApplicationEntry> applications_;

    mutable std::mutex processLock_;
    std::map<int, TranslatorPtr> processTable_;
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
