/*
 * Holds the one process-wide SystemEnvironment behind a mutex. It is filled with the platform's
 * own layers on first use. Readers get copies; SetKeyEventSink writes the sink in place.
 * ScopedSystemEnvironment saves the current record, installs a replacement, and restores the saved
 * record when it is destroyed. Every entry point takes the slot's lock before reading or writing
 * it.
 */
#include "commonlib/system/SystemEnvironment.h"

#include <mutex>

#include "platform/clock/Clock.h"
#include "platform/display/DisplayInfo.h"
#include "platform/process/ProcessControl.h"
#include "platform/registry/Registry.h"
#include "platform/window/WindowSystem.h"

namespace KX_MT_Service {
namespace {

struct EnvironmentSlot {
    std::mutex lock;
    bool filled = false;
    SystemEnvironment environment;
};

// A function-local static is built on the first call, and C++ makes that construction thread-safe.
// Callers in other files therefore never see an unbuilt slot.
EnvironmentSlot& TheEnvironmentSlot() {
    static EnvironmentSlot slot;
    return slot;
}

// Fills the system's own layers on first use only, so that a program that never
// asks for windows never opens the display.
void FillSystemDefaults(EnvironmentSlot& slot) {
    // The caller must already hold slot.lock; nothing else guards `filled`.
    if (slot.filled) {
        return;
    }
    slot.filled = true;
    slot.environment.display = &platform::SystemDisplayInfo();
    slot.environment.windows = &platform::SystemWindowSystem();
    slot.environment.processes = &platform::SystemProcessControl();
    slot.environment.clock = &platform::SystemClock();
    slot.environment.registry = &platform::Registry();
}

}  // namespace

// Build number, service pack and suite mask stay zero.
OsVersionRecord ModernDesktopVersion() {
    OsVersionRecord record;
    record.majorVersion = 10;
    record.minorVersion = 0;
    record.platformId = 2;   // the NT family
    record.productType = 1;  // workstation
    return record;
}

SystemEnvironment CurrentSystemEnvironment() {
    EnvironmentSlot& slot = TheEnvironmentSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    FillSystemDefaults(slot);
    return slot.environment;
}

void SetKeyEventSink(KeyEventSink* sink) {
    EnvironmentSlot& slot = TheEnvironmentSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    FillSystemDefaults(slot);
    slot.environment.keys = sink;
}

ScopedSystemEnvironment::ScopedSystemEnvironment(const SystemEnvironment& replacement) {
    EnvironmentSlot& slot = TheEnvironmentSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    // This must run before the replacement is stored. Otherwise `filled` would still be false, and
    // the first CurrentSystemEnvironment inside the scope would overwrite the test's fakes with
    // the system's layers.
    FillSystemDefaults(slot);
    previous_ = slot.environment;
    slot.environment = replacement;
}

// Restores the whole record as it was at construction, so a sink installed with SetKeyEventSink
// while the scope lives is dropped as well. Nested scopes must end in reverse order.
ScopedSystemEnvironment::~ScopedSystemEnvironment() {
    EnvironmentSlot& slot = TheEnvironmentSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.environment = previous_;
}

}  // namespace KX_MT_Service
