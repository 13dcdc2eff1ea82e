/*
 * Runs one mail job at a time on its own thread and hands results back through a post to the UI
 * thread. Start refuses while a job is busy and joins the previous thread before starting another.
 * Each job's done callback runs on the UI thread after busy_ is cleared. Every change posted
 * through Post runs only while alive_ still has an owner. CheckServer and Send share their job's
 * result with done through a shared int. SMTP progress reaches the UI through a C-style callback
 * whose user pointer is this worker.
 */
#include "commonlib/mail/MailWorker.h"

#include <pthread.h>

#include <memory>
#include <utility>

#include "commonlib/mail/SmtpClient.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

MailWorker::MailWorker(PostToUi post) : post_(std::move(post)) {}

// A std::thread destroyed while still joinable would end the program, so it is joined here.
MailWorker::~MailWorker() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MailWorker::Start(const std::string& name, std::function<void()> job, std::function<void()> done) {
    if (busy_) {
        return false;
    }
    // The previous job has already posted its done, so this join waits at most for its thread to
    // finish.
    if (thread_.joinable()) {
        thread_.join();
    }
    busy_ = true;
    // The name is cut to 15 characters to fit the 16-byte pthread name limit, which includes the
    // NUL.
    thread_ = std::thread([this, name = name.substr(0, 15), job = std::move(job), done = std::move(done)]() mutable {
        platform::NameCurrentThread(name);
        job();
        // busy_ is cleared before done runs, so done may start the next job.
        Post([this, done = std::move(done)] {
            busy_ = false;
            done();
        });
    });
    return true;
}

void MailWorker::Post(std::function<void()> change) const {
    // The change runs only while alive_ still has an owner; otherwise it is dropped.
    post_([alive = std::weak_ptr<int>(alive_), change = std::move(change)] {
        if (alive.lock()) {
            change();
        }
    });
}

void MailWorker::ShowProgressOf(SmtpMailRecord& record, std::function<void(const std::string&)> show) {
    showProgress_ = std::move(show);
    record.progress = &MailWorker::OnProgress;
    record.user = this;
}

void MailWorker::OnProgress(int stage, const std::string& status, void* user) {
    // The attached stage produces no progress text.
    if (stage == kSmtpStageAttached) {
        return;
    }
    auto* worker = static_cast<MailWorker*>(user);
    worker->Post([worker, status] { worker->showProgress_(status); });
}

bool MailWorker::CheckServer(const ReportMailSettings& settings, SmtpMailRecord& record,
                             std::function<void(bool reachable)> done) {
    record.port = settings.port;
    // The job writes the shared int on the worker thread and done reads it on the UI thread.
    // record is held by reference, so it must outlive the job.
    auto failure = std::make_shared<int>(0);
    return Start(
        "report check", [&record, host = settings.host, failure] { *failure = CheckSmtpServerReachable(host, record); },
        [failure, done = std::move(done)] { done(*failure == 0); });
}

bool MailWorker::Send(SmtpMailRecord& record, std::function<void(int result)> done) {
    auto result = std::make_shared<int>(0);
    return Start("report send", [&record, result] { *result = SendSmtpMail(record); },
                 [result, done = std::move(done)] { done(*result); });
}

}  // namespace KX_MT_Service
