#pragma once

#include "commonlib/system/SystemEnvironment.h"

namespace platform {
class RegistryStore;
}

namespace KX_MT_Service {

// The operating-system version record as the platform reports it.
bool GetOsVersionInfo(OsVersionRecord& out);

// Version gates, comparing (major, minor) pairs: 6.0, 6.1 and 6.2 or later.
bool IsWindowsVistaOrLater();
bool IsWindows7OrLater();
bool IsWindows8OrLater();
// The version record's suite mask holds the embedded-system bit (0x40).
bool IsEmbeddedSystem();

// Whether the pen and touch input key "Software\Microsoft\Wisp" exists for the
// current user in the system's registry store; asked once per process.
bool HasWispKey();
// The same question put to `store` (null: no store, no key).
bool HasWispKeyIn(const platform::RegistryStore* store);

}  // namespace KX_MT_Service
