#pragma once

#include <wx/app.h>

#include <chrono>
#include <thread>

namespace KX_MT_Service::testing_wx {

// Runs the toolkit's events until `done` or the time is up; whether `done` holds.
template <typename Predicate>
bool Pump(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace KX_MT_Service::testing_wx
