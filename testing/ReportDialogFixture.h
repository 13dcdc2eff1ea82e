#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/mail/MailTestSupport.h"
#include "commonlib/mail/SmtpTestServer.h"
#include "platform/notifier/Notifier.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::mail_testing {

// A message box a fake report view was asked to show.
struct ShownMessage {
    platform::NoticeKind kind;
    std::string caption;
    std::string text;
};

// A report dialog of type `Dialog` on the fake view `View`, mailing to a
// loopback server whose certificate the test CA in the fixture's folder signs.
template <typename Dialog, typename View>
class ReportDialogFixture : public ::testing::Test {
protected:
    ReportDialogFixture() { ca_.WritePem(dir_.str() + "ca.pem"); }

    ReportMailSettings Settings(std::uint16_t port, const std::string& password) const {
        return LoopbackMailSettings(port, password, dir_.str() + "ca.pem");
    }

    // A dialog made from `settings` and `rest`, started, whose server check has ended.
    template <typename... Rest>
    std::unique_ptr<Dialog> Started(ReportMailSettings settings, Rest&&... rest) {
        auto dialog =
            std::make_unique<Dialog>(view_, ui_.Poster(), std::move(settings), std::forward<Rest>(rest)...);
        dialog->MailRecord().connectTimeoutMs = 10000;
        dialog->MailRecord().replyTimeoutMs = 10000;
        dialog->Start();
        EXPECT_TRUE(ui_.RunUntil([&] { return dialog->CanClose(); }));
        return dialog;
    }

    TestCertificateAuthority ca_{"Korvex Test CA"};
    ServerIdentity identity_ = ca_.Issue("DNS:localhost,IP:127.0.0.1");
    ::testing_support::TempDir dir_;
    UiQueue ui_;
    View view_;
};

}  // namespace KX_MT_Service::mail_testing
