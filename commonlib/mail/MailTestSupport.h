#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "commonlib/mail/ReportMailSettings.h"

namespace KX_MT_Service::mail_testing {

// The report mail account of a test: the loopback server at `port` under the
// name "localhost", trusted through the test CA's PEM file `caFile`.
inline ReportMailSettings LoopbackMailSettings(std::uint16_t port, const std::string& password,
                                               const std::string& caFile) {
    ReportMailSettings settings;
    settings.host = "localhost";
    settings.port = port;
    settings.login = "report@korvex.example";
    settings.password = password;
    settings.receiver = "support@korvex.example";
    settings.caFile = caFile;
    return settings;
}

// The UI thread of a dialog test: posts from any thread queue up and run on the
// test's thread while it waits in RunUntil.
class UiQueue {
public:
    std::function<void(std::function<void()>)> Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> hold(lock_);
            tasks_.push_back(std::move(task));
        };
    }

    // Runs posted tasks until `done` holds; false when it did not within the
    // (generous) bound.
    template <typename Predicate>
    bool RunUntil(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (!RunOne()) {
                if (std::chrono::steady_clock::now() >= end) {
                    return done();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    // Runs what is queued now; true when there was something.
    bool RunOne() {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (tasks_.empty()) {
                return false;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace KX_MT_Service::mail_testing
