#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxTestSupport.h"
#include "panel/core/PanelCore.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/ServiceSandbox.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "platform/clock/SteadyClock.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/notifier/RecordingNotifier.h"

namespace KX_MT_Service::panel_testing {

// The real main window on a real service child that runs on simulated frames,
// wired as a start of the panel wires it. Skips where no display answers.
class WxPanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestToolkit() == nullptr) GTEST_SKIP() << NoDisplayReason();
        sandbox_ = std::make_unique<ServiceSandbox>();
        hid_ = OpenHidSystem(clock_);
        autostart_ = std::make_unique<AutostartEntry>(sandbox_->Folder(), "/opt/korvex/panel");
    }

    void TearDown() override {
        if (TestToolkit() != nullptr && core_ != nullptr) ClosePanel();
    }

    // The main window's dialogs; made once the window is there.
    virtual std::unique_ptr<MainDialogs> MakeDialogs() { return std::make_unique<FakeMainDialogs>(); }
    // What the test adds to the presenter before it attaches to the core.
    virtual void BeforeAttach() {}
    // What answers the panel's Yes/No questions.
    virtual platform::Questions& Questions() { return questions_; }

    // The loop, the main window, its presenter and the core, as a start of the panel makes them.
    void OpenPanel() {
        loop_ = std::make_unique<WxEventLoop>();
        window_ = new WxMainWindow("Korvex Gestara", false);
        dialogs_ = MakeDialogs();
        presenter_ = std::make_unique<MainPresenter>(
            MainPresenter::Links{*loop_, *window_, *window_, *dialogs_, notifier_, Questions(), *autostart_,
                                 [] { return std::optional<int>(0); }, [](bool) {}, nullptr, nullptr,
                                 [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}},
            "Korvex Gestara");
        console_ = std::make_unique<CConsole>(CConsole::Links{
            children_, clock_,
            [this](ServiceLink::LaunchId launch, std::vector<std::uint8_t> reply) {
                loop_->Post([this, launch, reply = std::move(reply)] { core_->HandleReply(launch, reply); });
            },
            [](const std::string&) {},
            [this] { return presenter_->AskYesNo("Korvex Gestara", kRestartServerQuestion); },
            [this](ServiceLink::LaunchId launch) {
                loop_->Post([this, launch] { core_->OnServiceAnswered(launch); });
            }});
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{*loop_, clock_, *window_, *presenter_, *console_, *hid_, platform::SystemProcessControl(),
                             notifier_, *autostart_, bus_, [](const std::string&) {}, [](const std::string&) {}},
            KORVEX_CONSOLE_PATH, "Korvex Gestara");
        BeforeAttach();
        presenter_->Attach(*core_);
        window_->SetHandlers({[this](int id) { presenter_->OnCommand(id); }, [this] { presenter_->OnScanRateMoved(); },
                              nullptr, [this] { presenter_->OnWindowOpened(); }});
        window_->Show();
    }

    // Stops the service and takes the panel down, as its exit does.
    void ClosePanel() {
        if (!core_->ServiceStopped()) core_->Exit();
        core_.reset();
        console_.reset();
        presenter_.reset();
        dialogs_.reset();
        window_->Destroy();
        window_ = nullptr;
        testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
        loop_.reset();
    }

    std::unique_ptr<ServiceSandbox> sandbox_;
    platform::SteadyClock clock_;
    std::unique_ptr<platform::HidSystem> hid_;
    std::unique_ptr<AutostartEntry> autostart_;
    std::unique_ptr<WxEventLoop> loop_;
    WxMainWindow* window_ = nullptr;
    std::unique_ptr<MainDialogs> dialogs_;
    platform::RecordingNotifier notifier_;
    platform::ScriptedQuestions questions_;
    platform::PosixChildProcessControl children_{platform::SystemProcessControl()};
    MessageDispatcher bus_;
    std::unique_ptr<MainPresenter> presenter_;
    std::unique_ptr<CConsole> console_;
    std::unique_ptr<PanelCore> core_;
};

}  // namespace KX_MT_Service::panel_testing
