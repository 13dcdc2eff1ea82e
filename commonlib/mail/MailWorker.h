#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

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

private:
    PostToUi post_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace KX_MT_Service
