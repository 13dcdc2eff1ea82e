#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "commonlib/log/ErrorLog.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::config_test {

using LogCapture = testing_support::LogCapture;

}  // namespace KX_MT_Service::config_test
