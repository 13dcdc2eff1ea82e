// Send Log from the real main window, with the real service on a simulated
// frame writing the report files and a loopback mail server taking the report.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commonlib/log/LogTime.h"
#include "commonlib/log/StateFolder.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/mail/SmtpTestServer.h"
#include "panel/core/MainControls.h"
#include "panel/core/PanelCore.h"
#include "panel/report/WxSendReportDialog.h"
#include "panel/testing/ServiceSandbox.h"
#include "panel/testing/WxPanelFixture.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "commonlib/wx/WxEventLoop.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "platform/files/ProgramFolder.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/registry/FileRegistryStore.h"

namespace KX_MT_Service {
namespace {

using mail_testing::ServerScript;
using mail_testing::SmtpTestServer;

// Id of the timer that drives the modal Send Log dialog from inside its event loop. TearDown kills
// it as well, so a test that returns early on a failed assertion leaves no timer whose callback
// refers to the test's ended locals.
constexpr TimerId kDriverTimer = 90;

class SendLogEndToEndTest : public panel_testing::WxPanelFixture {
protected:
    // The panel is pointed at the sandbox's program folder, restored in TearDown, and reads its
    // mail settings from a file registry. These set host localhost and the test CA's certificate
    // file, so the mail client can verify the test server; the port is written later, once a test
    // has started its server.
    void SetUp() override {
        WxPanelFixture::SetUp();
        if (IsSkipped()) return;
        savedProgramFolder_ = platform::ProgramFolder();
        platform::OverrideProgramFolder(sandbox_->ProgramDir());
        ca_.WritePem(sandbox_->Folder() + "ca.pem");
        registry_ = std::make_unique<platform::FileRegistryStore>(sandbox_->Folder() + "registry.xml");
        const std::string key = ReportMailSettingsKey(ReportMailProgram::Panel);
        const auto machine = platform::RegistryHive::LocalMachine;
        registry_->SetString(machine, key, "host", "localhost");
        registry_->SetString(machine, key, "ca_file", sandbox_->Folder() + "ca.pem");
        OpenPanel();
    }

    // The Send Log is built on the test's file registry and reports its notices to boxes_, which
    // the tests read for the title of the last notice.
    void BeforeAttach() override { presenter_->SetSendLog(MakeWxSendLog(window_, *loop_, *core_, *registry_, &boxes_)); }

    void TearDown() override {
        if (panel_testing::TestToolkit() == nullptr) return;
        loop_->KillTimer(kDriverTimer);
        WxPanelFixture::TearDown();
        platform::OverrideProgramFolder(savedProgramFolder_);
    }

    // The user's log folder, where the service logs and Send Log collects.
    static std::string LogFolder() { return StateFolderPath(kLogFolder) + "/"; }
    // The error_code overload turns a missing folder into an empty set instead of an exception.
    std::set<std::string> LogFiles() const {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), error)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    static bool HasLog(const std::set<std::string>& names) {
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& name) { return name.ends_with(".log"); });
    }

    // The service runs with the frame open and logs; besides its own log file
    // the folder holds a recording of an hour ago and one of two days ago
    // (too old to be sent, too young for the service to clear it away).
    void StartLogging(std::uint16_t mailPort) {
        // Only this test's server port is known here, so it is written now, before the service
        // starts.
        registry_->SetDword(platform::RegistryHive::LocalMachine, ReportMailSettingsKey(ReportMailProgram::Panel),
                            "port", mailPort);
        core_->Start();
        ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings() && core_->DeviceOpen(); }));
        // Clicked only when unchecked, since a click toggles the box.
        if (!window_->IsChecked(MainControl::kLogTouchData)) panel_testing::Click(window_, MainControl::kLogTouchData);
        panel_testing::Click(window_, MainControl::kApply);
        // A .log file shows the service is logging, a disabled Apply shows the settings were
        // taken, and the Send Log button must be visible.
        ASSERT_TRUE(testing_wx::Pump([&] {
            return HasLog(LogFiles()) && !window_->FindWindow(MainControl::kApply)->IsEnabled() &&
                   window_->IsVisible(MainControl::kSendLog);
        }));
        ASSERT_TRUE(window_->FindWindow(MainControl::kSendLog)->IsEnabled());
        // One stamp 1 hour old, inside the report window, and one 48 hours old (3600 + 47 * 3600
        // seconds back), outside it. Because the recent .exc.gz file exists, the old one is not
        // taken as the newest fallback either.
        const std::time_t hourAgo = std::time(nullptr) - 3600;
        planted_ = MakeTimeStampName(hourAgo) + ".exc.gz";
        std::ofstream(LogFolder() + planted_) << "exception record";
        older_ = MakeTimeStampName(hourAgo - 47 * 3600) + ".exc.gz";
        std::ofstream(LogFolder() + older_) << "older exception record";
        // The service's next log file is named by the second it starts in:
        // one that cannot be taken for a file that was sent.
        const std::set<std::string> before = LogFiles();
        // Polls until the clock's current second names no .log already present, which takes at
        // most about a second.
        ASSERT_TRUE(testing_wx::Pump([&] { return before.count(MakeTimeStampName(std::time(nullptr)) + ".log") == 0; }));
    }

    // Runs Send Log; inside the dialog fills the fields and sends, and when
    // `refused` closes the dialog after the failure.
    void SendLog(bool refused) {
        // Waiting until the dialog is modal and idle, Sending once Send is clicked, Closed when no
        // dialog window is left.
        enum class Stage { Waiting, Sending, Closed } stage = Stage::Waiting;
        loop_->SetTimer(kDriverTimer, 50, [&] {
            WxSendReportDialog* dialog = nullptr;
            // The dialog is looked up among all top-level windows, since the timer may fire before
            // it exists or after it has gone.
            for (wxWindow* top : wxTopLevelWindows) {
                if (auto* found = dynamic_cast<WxSendReportDialog*>(top)) dialog = found;
            }
            // CanClose stays false while the server check started by Start runs, and OnSend
            // ignores clicks while the worker is busy, so the fields are filled only after the
            // check ends.
            if (stage == Stage::Waiting && dialog != nullptr && dialog->IsModal() && dialog->Presenter().CanClose()) {
                auto* attached = static_cast<wxComboBox*>(dialog->FindWindow(WxSendReportDialog::kAttached));
                for (const wxString& item : attached->GetStrings()) offered_.push_back(item.utf8_string());
                // The focus event lets OnFromFocus mark the From field as touched; without it
                // ReadFields reads From as empty and refuses the send.
                wxFocusEvent focus(wxEVT_SET_FOCUS, WxSendReportDialog::kFrom);
                dialog->FindWindow(WxSendReportDialog::kFrom)->GetEventHandler()->ProcessEvent(focus);
                static_cast<wxTextCtrl*>(dialog->FindWindow(WxSendReportDialog::kReporter))->SetValue("Site admin");
                static_cast<wxTextCtrl*>(dialog->FindWindow(WxSendReportDialog::kFrom))->SetValue("admin@site.example");
                stage = Stage::Sending;
                panel_testing::Click(dialog, WxSendReportDialog::kSend);
            } else if (stage == Stage::Sending && dialog == nullptr) {
                stage = Stage::Closed;
            } else if (stage == Stage::Sending && refused && dialog->Presenter().CanClose()) {
                dialog->wxDialog::Close();
            }
        });
        // Taken before Send Log so that a .log name not in it proves the service logs again
        // afterwards.
        const std::set<std::string> before = LogFiles();
        panel_testing::Click(window_, MainControl::kSendLog);
        ASSERT_TRUE(testing_wx::Pump([&] { return stage == Stage::Closed; }));
        loop_->KillTimer(kDriverTimer);
        // The service logs again: a log file of a later second appears.
        ASSERT_TRUE(testing_wx::Pump([&] {
            const std::set<std::string> now = LogFiles();
            return std::any_of(now.begin(), now.end(), [&](const std::string& name) {
                return name.ends_with(".log") && before.count(name) == 0;
            });
        }));
        EXPECT_EQ(core_->Settings().log, 1);
    }

    mail_testing::TestCertificateAuthority ca_{"Korvex Test CA"};
    mail_testing::ServerIdentity identity_ = ca_.Issue("DNS:localhost,IP:127.0.0.1");
    std::string savedProgramFolder_;
    std::unique_ptr<platform::FileRegistryStore> registry_;
    platform::RecordingNotifier boxes_;
    std::string planted_;
    std::string older_;
    std::vector<std::string> offered_;
};

TEST_F(SendLogEndToEndTest, TheReportArrivesWithTheRecentFilesWhichAreThenDeleted) {
    SmtpTestServer server(identity_, {});
    ASSERT_NO_FATAL_FAILURE(StartLogging(server.port()));
    ASSERT_NO_FATAL_FAILURE(SendLog(false));

    ASSERT_FALSE(boxes_.Notices().empty());
    EXPECT_EQ(boxes_.Notices().back().title, "Success");
    // The file planted an hour ago and the service's own log must both have been offered.
    EXPECT_NE(std::find(offered_.begin(), offered_.end(), LogFolder() + planted_), offered_.end());
    EXPECT_TRUE(std::any_of(offered_.begin(), offered_.end(), [](const std::string& path) { return path.ends_with(".log"); }));
    const std::string mail = server.Received();
    EXPECT_NE(mail.find("RCPT TO:<support@korvex.example>\r\n"), std::string::npos);
    for (const std::string& path : offered_) {
        const std::string name = path.substr(path.rfind('/') + 1);
        // Each offered file must appear as an attachment part of the received mail and, once sent,
        // be gone from the folder.
        EXPECT_NE(mail.find("filename=" + name + "\r\n"), std::string::npos) << name;
        EXPECT_FALSE(std::filesystem::exists(path)) << "sent, so deleted: " << name;
    }
    // The 48-hour-old file was never collected, so Send Log leaves it.
    EXPECT_TRUE(std::filesystem::exists(LogFolder() + older_));
    EXPECT_FALSE(std::filesystem::exists(sandbox_->ProgramDir() + "log")) << "nothing is logged beside the program";
}

TEST_F(SendLogEndToEndTest, ARefusedReportDeletesNothing) {
    ServerScript script;
    // Rejecting the recipient ends the session before DATA, so the send fails and SentFiles is
    // empty.
    script.replies["RCPT TO"] = "550 5.1.1 No such user\r\n";
    SmtpTestServer server(identity_, script);
    ASSERT_NO_FATAL_FAILURE(StartLogging(server.port()));
    ASSERT_NO_FATAL_FAILURE(SendLog(true));

    ASSERT_FALSE(boxes_.Notices().empty());
    EXPECT_EQ(boxes_.Notices().back().title, "Send Report Failed");
    ASSERT_FALSE(offered_.empty());
    EXPECT_EQ(server.Received().find("DATA\r\n"), std::string::npos);
    // Nothing went out, so every offered file is still there.
    for (const std::string& path : offered_) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(SendLogEndToEndTest, ThePanelsExitEndsTheOpenDialog) {
    SmtpTestServer server(identity_, {});
    ASSERT_NO_FATAL_FAILURE(StartLogging(server.port()));
    bool exited = false;
    // Records the offered attachments, then exits the panel while the dialog is still modal;
    // `exited` keeps later timer ticks from calling Exit again.
    loop_->SetTimer(kDriverTimer, 50, [&] {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<WxSendReportDialog*>(top);
            if (dialog == nullptr || !dialog->IsModal() || exited) continue;
            for (const wxString& item :
                 static_cast<wxComboBox*>(dialog->FindWindow(WxSendReportDialog::kAttached))->GetStrings()) {
                offered_.push_back(item.utf8_string());
            }
            exited = true;
            core_->Exit();
        }
    });
    panel_testing::Click(window_, MainControl::kSendLog);
    // Passes once Exit has been called and no Send Log dialog window remains.
    ASSERT_TRUE(testing_wx::Pump([&] {
        return exited && std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), [](wxWindow* top) {
                   return dynamic_cast<WxSendReportDialog*>(top) != nullptr;
               });
    }));
    EXPECT_TRUE(loop_->HasQuit());
    EXPECT_TRUE(core_->ServiceStopped());
    ASSERT_FALSE(offered_.empty());
    for (const std::string& path : offered_) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
}  // namespace KX_MT_Service
