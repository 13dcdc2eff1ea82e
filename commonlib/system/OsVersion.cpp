/*
 * Answers operating-system questions from the current system environment: version gates compare
 * the major and minor pair, the embedded test reads one suite-mask bit, and the pen-input check
 * asks the environment's registry store.
 */
#include "commonlib/system/OsVersion.h"

#include <mutex>

#include "platform/registry/RegistryStore.h"

namespace KX_MT_Service {
namespace {

bool AtLeast(const OsVersionRecord& v, std::uint32_t major, std::uint32_t minor) {
    // A higher major passes whatever the minor is, so 10.0 clears the 6.2 gate.
    return v.majorVersion > major || (v.majorVersion == major && v.minorVersion >= minor);
}

}  // namespace

bool GetOsVersionInfo(OsVersionRecord& out) {
    out = CurrentSystemEnvironment().os;
    return true;
}

bool IsWindowsVistaOrLater() {
    return AtLeast(CurrentSystemEnvironment().os, 6, 0);
}

bool IsWindows7OrLater() {
    return AtLeast(CurrentSystemEnvironment().os, 6, 1);
}

bool IsWindows8OrLater() {
    return AtLeast(CurrentSystemEnvironment().os, 6, 2);
}

bool IsEmbeddedSystem() {
    return (CurrentSystemEnvironment().os.suiteMask & 0x40) != 0;
}

bool HasWispKeyIn(const platform::RegistryStore* store) {
    return store != nullptr && store->KeyExists(platform::RegistryHive::CurrentUser, "Software\\Microsoft\\Wisp");
}

bool HasWispKey() {
    static std::once_flag once;
    static bool answer = false;
    // The answer is cached for the process: a later environment swap does not change it.
    std::call_once(once, [] { answer = HasWispKeyIn(CurrentSystemEnvironment().registry); });
    return answer;
}

}  // namespace KX_MT_Service
