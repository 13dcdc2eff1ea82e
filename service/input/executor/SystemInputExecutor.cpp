/*
 * Keeps one SendInputExecutor for the process, wired to the uinput sink, the desktop controls and
 * the system singletons. The platform objects are opened once, on first use, and live in a
 * function-local static slot. ServiceInputExecutor builds the executor lazily: an atomic pointer
 * serves lock-free reads and a mutex guards creation. DestroySendInputExecutor takes the executor
 * out, so the next call builds a fresh one.
 */
#include "service/input/executor/SystemInputExecutor.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "platform/clock/Clock.h"
#include "platform/files/ProgramFolder.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/input/CursorControl.h"
#include "platform/input/DesktopInputControls.h"
#include "platform/input/DesktopInputSink.h"
#include "platform/input/InputSink.h"
#include "platform/input/PointerSettings.h"
#include "platform/input/WindowControl.h"
#include "platform/process/ProcessControl.h"
#include "platform/window/WindowSystem.h"

namespace KX_MT_Service {
namespace {

struct SystemInputPlatform {
    std::unique_ptr<platform::InputSink> sink;
    platform::DesktopInputControls desktop;
    platform::PosixChildProcessControl processes{platform::SystemProcessControl()};
};

// The executor, the platform objects it uses and the lock that serialises
// creation and destruction; the point path reads the executor through the
// atomic pointer alone. Members end in reverse order, the executor first.
struct ExecutorSlot {
    SystemInputPlatform platform;
    std::once_flag opened;
    std::mutex lock;
    // Sole owner of the executor; it is replaced or read only with the slot lock held.
    std::unique_ptr<SendInputExecutor> owner;
    // Mirrors owner.get(). It is stored with release only after the executor is fully built, so an
    // acquire load that sees it non-null sees a finished object.
    std::atomic<SendInputExecutor*> executor{nullptr};
};

ExecutorSlot& TheExecutorSlot() {
    // What the executor uses while it shuts down is created first, so that it
    // outlives the slot at process exit.
    GetErrorLog();
    platform::SystemClock();
    platform::SystemProcessControl();
    platform::SystemWindowSystem();
    // Function-local statics are destroyed in reverse order of construction, so the singletons
    // touched above end after this slot.
    static ExecutorSlot slot;
    return slot;
}

SystemInputPlatform& SystemPlatform() {
    ExecutorSlot& slot = TheExecutorSlot();
    // Only the first caller opens the sink and the desktop controls, and concurrent first callers
    // wait for it to finish. DISPLAY is read at that moment.
    std::call_once(slot.opened, [&slot] {
        const auto logError = [](const std::string& line) { GetErrorLog().LogError(" %s\n", line.c_str()); };
        slot.platform.sink =
            platform::MakeDesktopInputSink("/dev/uinput", std::getenv("DISPLAY"), logError, SayAndLogOnce);
        slot.platform.desktop = platform::MakeDesktopInputControls(std::getenv("DISPLAY"), logError);
    });
    return slot.platform;
}

// Holds no executor and forwards each call through ServiceInputExecutor, so after
// DestroySendInputExecutor the handle creates and then uses a new one.
class ServiceExecutorHandle final : public ISendInputExecutor {
public:
    bool IsEnabled() const override { return ServiceInputExecutor().IsEnabled(); }
    void SetEnabled(bool enabled) override { ServiceInputExecutor().SetEnabled(enabled); }
};

}  // namespace

InputExecutorLinks SystemInputExecutorLinks() {
    SystemInputPlatform& links = SystemPlatform();
    InputExecutorLinks result;
    result.sink = links.sink.get();
    result.clock = &platform::SystemClock();
    result.windows = &platform::SystemWindowSystem();
    result.windowControl = links.desktop.windows.get();
    result.cursor = links.desktop.cursor.get();
    result.pointer = links.desktop.pointer.get();
    result.processes = &links.processes;
    result.touchKeyboardPath = platform::ProgramFolder() + "TabTip";
    return result;
}

SendInputExecutor& ServiceInputExecutor() {
    ExecutorSlot& slot = TheExecutorSlot();
    if (SendInputExecutor* executor = slot.executor.load(std::memory_order_acquire)) {
        return *executor;
    }
    // Slow path: the owner is checked again under the lock, so two threads racing past the empty
    // fast path build only one executor.
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.owner) {
        slot.owner = std::make_unique<SendInputExecutor>(SystemInputExecutorLinks());
        slot.executor.store(slot.owner.get(), std::memory_order_release);
    }
    return *slot.owner;
}

// The executor's destructor runs when the local goes out of scope, after the slot lock has been
// released.
void DestroySendInputExecutor() {
    std::unique_ptr<SendInputExecutor> executor;
    {
        ExecutorSlot& slot = TheExecutorSlot();
        std::lock_guard<std::mutex> guard(slot.lock);
        // Cleared first, so fast-path readers stop seeing the executor that is about to be
        // destroyed.
        slot.executor.store(nullptr, std::memory_order_release);
        executor = std::move(slot.owner);
    }
}

std::unique_ptr<ISendInputExecutor> CreateServiceInputExecutor() {
    return std::make_unique<ServiceExecutorHandle>();
}

}  // namespace KX_MT_Service
