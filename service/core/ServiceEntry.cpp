/*
 * Runs the service from start to shutdown in one call. It first refuses to start without its base
 * folders or a usable runtime folder. It routes registry and configuration refusals to notices,
 * loads the configuration, gives the context its settings and starts the log when the settings ask
 * for it. It then opens the control pipes, starts the servers, opens devices, picks the touch data
 * source and starts the control reader, which hands each message to the context's dispatcher. It
 * blocks until a quit is asked and then shuts down in a fixed order.
 */
#include "service/core/ServiceEntry.h"

#include <sys/resource.h>

#include <cerrno>

#include "commonlib/config/ConfigRefusal.h"
#include "commonlib/log/BaseFolderCheck.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "platform/files/PathVariables.h"
#include "platform/files/RuntimeDir.h"
#include "platform/notifier/Notifier.h"
#include "platform/registry/Registry.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/ServiceContext.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/SettingsStore.h"
#include "service/inputhook/InputHookPipeWriter.h"

namespace KX_MT_Service {

namespace {

// The nice value that stands for the high priority class.
constexpr int kHighPriorityNice = -10;

// Nice -10 applies to the calling process (pid 0); a failure, such as lacking the right to lower
// the nice value, is only logged with the system error text, and the service runs on at normal
// priority.
void RaiseProcessPriority() {
    if (::setpriority(PRIO_PROCESS, 0, kHighPriorityNice) != 0) {
        GetErrorLog().LogError(" raise process priority fail:%s", ErrorLogImpl::FormatSystemError(errno).c_str());
    }
}

}  // namespace

int RunConsoleService(ServiceContext& context, int inputFd, int outputFd) {
    platform::AnchorPathVariables();
    // Without its private folder the service could not tell whether a panel
    // serves it, nor keep other users from its channels.
    if (!BaseFoldersAllowRun()) return -1;
    std::string refusal;
    // An empty path means no runtime folder can be used. The reason RuntimeDir put in refusal is
    // said once, and the service ends before any configuration is read.
    if (platform::RuntimeDir(&refusal).empty()) {
        SayOnce("cannot run: " + refusal);
        return -1;
    }
    // Refusals are only said, while save and load failures are said and logged as well.
    platform::Registry().SetRefusalNotice(SayOnce);
    platform::Registry().SetSaveFailureNotice(SayAndLogOnce);
    platform::Registry().SetLoadFailureNotice(SayAndLogOnce);
    // The log is off as shipped: a refused value must reach the user all the same.
    SetConfigRefusalNotice(SayOnce);
    const ConfigFileLocation configFile = ConfigFileLocation::ForThisUser();
    const std::string builtInText = kDefaultConfigText;

    // A failed load is not fatal: the notice goes to the console (the child's standard error in
    // the tests), and the servers still start below.
    if (!GetGestureServerHost().Config().Load(configFile)) {
        platform::ConsoleNotifier notifier;
        notifier.Notify(platform::NoticeKind::Error, kConfigureFileErrorCaption,
                        "Configure file load failed:\"" + GetGestureServerHost().Config().FileName() + "\"");
    }

    ServiceSettings settings;
    FillSettings(settings);
    // Shutdown checks context.Settings().log, not this local record, when it decides whether to
    // stop the log.
    context.SetSettings(settings);

    ErrorLogImpl& log = GetErrorLog();
    bool limitValid = true;
    // The limit is set even while the log stays off. When limitValid comes back false, fileLimit
    // holds the limit used instead; with log_limit_mb="abc" that is 67108864 bytes, as the tests
    // expect. The refusal is said after StartLog so that it also reaches an open log.
    const std::uint64_t fileLimit = ConfiguredLogFileLimit(&limitValid);
    log.SetFileLimit(fileLimit);
    if (settings.log != 0) {
        log.StartLog(MakeTimeStampName() + ".log");
        log.LogSystemInfo();
        log.Log("platform version:\n\t %s, build time: %s.\n", kPlatformVersionText, kPlatformBuildTime);
    }
    if (!limitValid) {
        RefuseConfigValue("record_option log_limit_mb is not a count of MiB from 0 to 1048576; the log file stops "
                          "at %llu bytes",
                          static_cast<unsigned long long>(fileLimit));
    }

    RaiseProcessPriority();

    // Without the control pipes nobody can ask this service anything, so it stops any log it
    // started and returns -1, which a parent sees as exit status 255.
    if (!context.Link().OpenControlPipes(inputFd, outputFd)) {
        log.LogError(" init notify pipe fail\n");
        if (settings.log != 0) {
            log.StopLog();
        }
        return -1;
    }
    // A server start failure is only logged; the control link stays up and keeps answering.
    if (context.StartServers(builtInText, configFile) != 0) {
        log.LogError(" console server init from cfg fail\n");
    }
    // Devices and the data source are set up before the reader starts, so every control message
    // finds both in place.
    context.OpenDevicesAtStart();
    context.SelectTouchDataSource(configFile.Read().text);
    // The lambda holds context by reference; this is sound because the function does not return
    // until StopControlReader has run.
    context.Link().StartControlReader(
        [&context](std::span<const std::uint8_t> message) { context.DispatchControlMessage(message); });
    // Skipped inside when the library or its export is absent.
    GetInputHookPipeWriter().CallInstallHook();

    // std::atomic wait(false) blocks while the flag is false and wakes only on a notify, so
    // whatever sets quitRequested must also notify it.
    quitRequested.wait(false);

    // The log is stopped last, so each shutdown step can still write to it.
    context.ShutdownService();
    RequestQuit();
    context.Link().StopControlReader();
    if (context.Settings().log != 0) {
        log.StopLog();
    }
    return 0;
}

}  // namespace KX_MT_Service
