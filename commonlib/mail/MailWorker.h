#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/mail/SmtpMailRecord.h"

namespace KX_MT_Service {

// Hands a function to the UI thread, which runs it later (the event loop's post).
using PostToUi = std::function<void(std::function<void()>)>;

// The slow work of a report dialog (server check, sending) on a thread of its
// own, one job at a time. Everything the job changes on the screen goes through
// Post; posts that arrive after the worker's owner has gone are dropped. Made,
// used and destroyed on the UI thread; the destructor waits for the job.
class MailWorker {
public:
    explicit MailWorker(PostToUi post);
    ~MailWorker();
    MailWorker(const MailWorker&) = delete;
    MailWorker& operator=(const MailWorker&) = delete;

    // True from Start until the job's `done` has run on the UI thread.
    bool Busy() const { return busy_; }
    // Runs `job` on a thread named `name` (at most 15 characters), then `done`
    // on the UI thread. False, and nothing started, while a job is busy.
    bool Start(const std::string& name, std::function<void()> job, std::function<void()> done);
    // Runs `change` on the UI thread unless the worker has gone by then.
    void Post(std::function<void()> change) const;

    // From now on the sending steps of `record` (not its attachment list) go
    // to `show` on the UI thread. The record must not outlive the worker.
    void ShowProgressOf(SmtpMailRecord& record, std::function<void(const std::string&)> show);
    // Checks that the server of `settings` answers on its port, then tells
    // `done` on the UI thread whether it did.
    bool CheckServer(const ReportMailSettings& settings, SmtpMailRecord& record,
                     std::function<void(bool reachable)> done);
    // Sends `record`, then hands `done` the client's result on the UI thread.
    bool Send(SmtpMailRecord& record, std::function<void(int result)> done);

private:
    static void OnProgress(int stage, const std::string& status, void* user);

    PostToUi post_;
    std::function<void(const std::string&)> showProgress_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace KX_MT_Service
