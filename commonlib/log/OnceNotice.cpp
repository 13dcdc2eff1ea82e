#include "commonlib/log/OnceNotice.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "platform/files/ProgramFolder.h"

namespace KX_MT_Service {
namespace {

// Room for a reason that names two paths.
constexpr std::size_t kSaidTextLimit = 1024;

}  // namespace

bool SayOnce(const std::string& text) {
    // Never destroyed, so that a refusal met while the process ends is still said.
    static auto* lock = new std::mutex;
    static auto* said = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(*lock);
    if (!said->insert(text).second) return false;
    const std::string line = platform::ProgramName() + ": " + OutsideText(text, kSaidTextLimit) + "\n";
    // One write, so that lines of several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return true;
}

void SayAndLogOnce(const std::string& text) {
    if (SayOnce(text)) GetErrorLog().Log(" %s\n", OutsideText(text, kSaidTextLimit).c_str());
}

}  // namespace KX_MT_Service
