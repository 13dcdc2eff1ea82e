#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class ConfinedFolder;
}

namespace KX_MT_Service {

// What Send Log works with once the service has stopped logging.
struct SendLogSteps {
    // The service's log folder (StateFolder.h), opened; null when there is none to use.
    const platform::ConfinedFolder* logFolder;
    // The local time that the report files' ages are measured against.
    std::function<std::tm()> now;
    // Runs the Send Log dialog on the attachments until it is closed: the
    // files that went out with a sent report, none otherwise.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> runDialog;
    // The service logs again.
    std::function<void()> resumeLogging;
    std::function<void(const std::string&)> logError;
};

// Collects the recent report files, lets the user mail them and deletes those
// of them that went out, through the folder's descriptor; then the service
// logs again.
void RunSendLog(const SendLogSteps& steps);

}  // namespace KX_MT_Service
