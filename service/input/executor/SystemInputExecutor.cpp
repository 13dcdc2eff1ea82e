#include "service/input/executor/SystemInputExecutor.h"

#include <cstdlib>
#include <mutex>

#include "commonlib/log/ErrorLog.h"
#include "platform/clock/Clock.h"
#include "platform/files/ProgramFolder.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/input/CursorControl.h"
#include "platform/input/DesktopInputControls.h"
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

SystemInputPlatform& SystemPlatform() {
    static SystemInputPlatform links;
    static std::once_flag opened;
    std::call_once(opened, [] {
        std::string problem;
        links.sink = platform::MakeInputSink("/dev/uinput", problem);
        links.desktop = platform::MakeDesktopInputControls(std::getenv("DISPLAY"));
        if (!problem.empty()) {
            GetErrorLog().LogError(" %s\n", problem.c_str());
        }
    });
    return links;
}

std::mutex& ExecutorLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<SendInputExecutor>& ExecutorSlot() {
    static std::unique_ptr<SendInputExecutor> executor;
    return executor;
}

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
    // The logger is created first so that it outlives the executor, which logs
    // while it shuts down.
    GetErrorLog();
    std::lock_guard<std::mutex> guard(ExecutorLock());
    if (!ExecutorSlot()) {
        ExecutorSlot() = std::make_unique<SendInputExecutor>(SystemInputExecutorLinks());
    }
    return *ExecutorSlot();
}

void DestroySendInputExecutor() {
    std::unique_ptr<SendInputExecutor> executor;
    {
        std::lock_guard<std::mutex> guard(ExecutorLock());
        executor = std::move(ExecutorSlot());
    }
}

std::unique_ptr<ISendInputExecutor> CreateServiceInputExecutor() {
    return std::make_unique<ServiceExecutorHandle>();
}

}  // namespace KX_MT_Service
