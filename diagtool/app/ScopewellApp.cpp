/*
 * Starts the diagnostic tool as a single instance. InitInstance takes the instance lock; when
 * another instance holds it, this one forwards a show or close request and exits. The holder sets
 * up notices, blocks termination signals and starts a request server. Requests reach whatever
 * handler SetRequestHandler installed, under lock_. After the dialog returns, the handler is
 * removed before the server stops.
 */
#include "diagtool/app/ScopewellApp.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "commonlib/log/BaseFolderCheck.h"
#include "commonlib/log/InputComplaints.h"
#include "commonlib/log/OnceNotice.h"
#include "diagtool/report/ReportLog.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/PathVariables.h"
#include "platform/instance/InstanceLock.h"
#include "platform/instance/InstanceRequests.h"
#include "platform/process/TerminationSignals.h"
#include "platform/registry/Registry.h"

namespace scopewell {

// A first argument starting "/q" or "\q" in either case, such as "/Quit", asks to quit; the rest
// of it is ignored.
bool IsQuitSwitch(const std::vector<std::string>& args) {
    if (args.empty() || args[0].size() < 2) return false;
    const std::string& first = args[0];
    return (first[0] == '/' || first[0] == '\\') && (first[1] == 'q' || first[1] == 'Q');
}

bool WantsGenericReceiver(const std::string& programFolder) {
    // Only read access to wb.txt counts; the folder must already end in a separator.
    return ::access((programFolder + "wb.txt").c_str(), R_OK) == 0;
}

void CScopewellApp::SetRequestHandler(RequestHandler handler) {
    // The mutex keeps a request coming from the server from running while the handler is being
    // replaced.
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
}

void CScopewellApp::OnRequest(std::int32_t request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (handler_) handler_(request);
}

int CScopewellApp::PassRequest(bool quit) {
    platform::ProcessEndWatch taker;
    // A close request when quitting, a show request otherwise; taker is then used to wait for the
    // other instance to end.
    if (!platform::SendInstanceRequest(kToolRequestChannel, quit ? kToolRequestClose : kToolRequestShow, clock_, platform::kRequestRetryMs,
                                       &taker)) {
        std::fputs("Scopewell: the running tool does not take requests\n", stderr);
        // A refused show is an error, but a refused close still waits, since the other instance
        // may end anyway.
        if (!quit) return 1;
    }
    // Showing succeeds here; quitting succeeds only once the other instance has ended.
    if (!quit || platform::WaitForInstanceEnd(kToolLockName, taker, clock_)) return 0;
    std::fputs("Scopewell: the running tool did not close\n", stderr);
    return 1;
}

int CScopewellApp::InitInstance(const std::vector<std::string>& args, const RunDialog& runDialog) {
    const bool quit = IsQuitSwitch(args);
    platform::AnchorPathVariables();
    if (!KX_MT_Service::BaseFoldersAllowRun()) return 1;
    std::unique_ptr<platform::InstanceLock> lock;
    std::string error;
    switch (platform::InstanceLock::TryAcquire(kToolLockName, lock, &error)) {
        case platform::InstanceLock::Outcome::HeldByOther:
            // Another instance runs, so this one only passes the request on and exits with its
            // result.
            return PassRequest(quit);
        case platform::InstanceLock::Outcome::Failed:
            // Without the lock the tool cannot tell whether another runs, nor
            // reach it: it must not go on as if it were alone.
            KX_MT_Service::SayOnce("cannot run: " + error);
            return 1;
        case platform::InstanceLock::Outcome::Acquired:
            break;
    }
    // The lock was free, so no tool was running and there is nothing to quit.
    if (quit) return 0;
    platform::Registry().SetRefusalNotice(KX_MT_Service::SayOnce);
    platform::Registry().SetSaveFailureNotice(ReportSaveFailure);
    // Termination signals are the dialog's to handle (they close it with its
    // restore step): no thread started from here on may take them.
    platform::TerminationSignals::Block();
    const bool generic = WantsGenericReceiver(platform::ProgramFolder());
    // Complaints about bad requests go to standard error through one shared InputComplaints.
    auto requests = platform::InstanceRequestServer::Start(
        kToolRequestChannel, kToolRequestClose, [this](std::int32_t request) { OnRequest(request); },
        [complaints = std::make_shared<KX_MT_Service::InputComplaints>(
             [](const std::string& line) { std::fprintf(stderr, "Scopewell: %s", line.c_str()); }, clock_)](
            const std::string& why) { complaints->Report("request", "%s\n", why.c_str()); },
        &error);
    // Without a request channel the dialog still runs, but other instances cannot reach it.
    if (!requests) std::fprintf(stderr, "Scopewell: no request channel: %s\n", error.c_str());
    const int code = runDialog(*this, generic);
    // The handler goes first, so no request reaches the dialog while the server stops; the report
    // log is deleted last.
    SetRequestHandler(nullptr);
    requests.reset();
    DeleteReportLog();
    return code;
}

}  // namespace scopewell
