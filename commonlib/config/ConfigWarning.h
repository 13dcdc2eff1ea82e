#pragma once

#include <string>

namespace platform {
class Notifier;
}

namespace KX_MT_Service {

// A warning about the configuration the user should see: always logged, and
// passed to the notifier when there is one (titled "Warning", never blocking).
void ShowConfigWarning(platform::Notifier* notifier, const std::string& text);

}  // namespace KX_MT_Service
