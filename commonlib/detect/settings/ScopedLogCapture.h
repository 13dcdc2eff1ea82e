#pragma once

#include <string>

#include "commonlib/log/ErrorLog.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::test_support {

using ScopedLogCapture = testing_support::LogCapture;

}  // namespace KX_MT_Service::test_support
