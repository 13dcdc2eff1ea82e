#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "commonlib/wx/WxToolkit.h"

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

// The toolkit of a test program that opens real windows: started on first use,
// under `programName`, with an event loop active, and kept for the life of the
// process, as the toolkit starts only once. Null when no display answers.
inline WxToolkit* TestToolkit(const std::string& programName) {
    struct Started {
        WxToolkit* toolkit = nullptr;
        wxEventLoopActivator* activator = nullptr;
    };
    static const Started started = [&programName] {
        Started now;
        now.toolkit = WxToolkit::Start(programName).release();
        if (now.toolkit != nullptr) now.activator = new wxEventLoopActivator(new wxEventLoop);
        return now;
    }();
    return started.toolkit;
}

// Why window tests skip.
inline std::string NoDisplayReason() {
    const char* display = std::getenv("DISPLAY");
    return std::string("no display answers at \"") + (display != nullptr ? display : "") + "\"";
}

// A click on control `id` of `window`, sent to the control as its own event;
// a check box changes its state first.
inline void Click(wxWindow* window, int id) {
    wxWindow* control = window->FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        box->SetValue(!box->GetValue());
        event.SetEventType(wxEVT_CHECKBOX);
        event.SetInt(box->GetValue() ? 1 : 0);
    }
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

}  // namespace KX_MT_Service::testing_wx
