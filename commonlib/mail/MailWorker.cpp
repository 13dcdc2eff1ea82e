#include "commonlib/mail/MailWorker.h"

#include <pthread.h>

#include <utility>

namespace KX_MT_Service {

MailWorker::MailWorker(PostToUi post) : post_(std::move(post)) {}

MailWorker::~MailWorker() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MailWorker::Start(const std::string& name, std::function<void()> job, std::function<void()> done) {
    if (busy_) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    busy_ = true;
    thread_ = std::thread([this, name = name.substr(0, 15), job = std::move(job), done = std::move(done)]() mutable {
        pthread_setname_np(pthread_self(), name.c_str());
        job();
        Post([this, done = std::move(done)] {
            busy_ = false;
            done();
        });
    });
    return true;
}

void MailWorker::Post(std::function<void()> change) const {
    post_([alive = std::weak_ptr<int>(alive_), change = std::move(change)] {
        if (alive.lock()) {
            change();
        }
    });
}

}  // namespace KX_MT_Service
