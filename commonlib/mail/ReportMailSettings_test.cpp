/*
 * Tests ReadReportMailSettings and ApplyReportMailSettings on an in-memory registry. An empty
 * store yields the defaults for both programs. Values stored under one program's key change only
 * that program. Empty strings, out-of-range ports and values in another hive are ignored.
 */
#include "commonlib/mail/ReportMailSettings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "commonlib/mail/SmtpMailRecord.h"
#include "platform/registry/MemoryRegistryStore.h"

namespace KX_MT_Service {
namespace {

constexpr auto kMachine = platform::RegistryHive::LocalMachine;

TEST(ReportMailSettingsTest, DefaultsPerProgram) {
    platform::MemoryRegistryStore registry;
    const ReportMailSettings panel = ReadReportMailSettings(registry, ReportMailProgram::Panel);
    const ReportMailSettings tool = ReadReportMailSettings(registry, ReportMailProgram::Tool);
    // The two programs share every default except the password, which is checked separately below.
    for (const ReportMailSettings& settings : {panel, tool}) {
        EXPECT_EQ(settings.host, "smtp.korvex.example");
        EXPECT_EQ(settings.port, 465);
        EXPECT_EQ(settings.login, "report@korvex.example");
        EXPECT_EQ(settings.receiver, "support@korvex.example");
        EXPECT_EQ(settings.caFile, "");
    }
    // The Tool password is compared to its exact default.
    EXPECT_EQ(tool.password, "moVEr52pin");
    // The Panel default is only checked for shape, 16 characters of digits and lowercase letters,
    // rather than spelled out.
    ASSERT_EQ(panel.password.size(), 16u);
    for (const char c : panel.password) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) << c;
    }
}

TEST(ReportMailSettingsTest, StoredValuesWinEachUnderItsOwnKey) {
    platform::MemoryRegistryStore registry;
    const std::string panelKey = "software\\korvex\\report_mail\\panel";
    const std::string toolKey = "software\\korvex\\report_mail\\Scopewell";
    // Pinning both key paths here means a renamed key fails the test, instead of leaving values
    // already stored under the old path silently unread.
    ASSERT_EQ(ReportMailSettingsKey(ReportMailProgram::Panel), panelKey);
    ASSERT_EQ(ReportMailSettingsKey(ReportMailProgram::Tool), toolKey);
    registry.SetString(kMachine, panelKey, "host", "mail.site.example");
    registry.SetDword(kMachine, panelKey, "port", 2465);
    registry.SetString(kMachine, panelKey, "login", "panel@site.example");
    registry.SetString(kMachine, panelKey, "password", "site-secret");
    registry.SetString(kMachine, panelKey, "receiver", "help@site.example");
    registry.SetString(kMachine, panelKey, "ca_file", "/etc/korvex/site-ca.pem");
    // Each of the tool values below is one the reader must reject, so all three read back as
    // defaults.
    registry.SetString(kMachine, toolKey, "password", "");  // empty: the default
    registry.SetDword(kMachine, toolKey, "port", 70000);   // out of range: the default
    // This host is written under CurrentUser, and the reader looks only in LocalMachine, so the
    // tool still gets the default host.
    registry.SetString(platform::RegistryHive::CurrentUser, toolKey, "host", "user.example");

    const ReportMailSettings panel = ReadReportMailSettings(registry, ReportMailProgram::Panel);
    EXPECT_EQ(panel.host, "mail.site.example");
    EXPECT_EQ(panel.port, 2465);
    EXPECT_EQ(panel.login, "panel@site.example");
    EXPECT_EQ(panel.password, "site-secret");
    EXPECT_EQ(panel.receiver, "help@site.example");
    EXPECT_EQ(panel.caFile, "/etc/korvex/site-ca.pem");

    const ReportMailSettings tool = ReadReportMailSettings(registry, ReportMailProgram::Tool);
    // The panel's stored host and port do not leak into the tool, because each program reads only
    // its own key.
    EXPECT_EQ(tool.host, "smtp.korvex.example");
    EXPECT_EQ(tool.port, 465);
    EXPECT_EQ(tool.password, "moVEr52pin");

    SmtpMailRecord record;
    // Apply copies host, port, login, password and CA file; receiver has no counterpart in the
    // checks because it is not copied.
    ApplyReportMailSettings(panel, record);
    EXPECT_EQ(record.host, "mail.site.example");
    EXPECT_EQ(record.port, 2465);
    EXPECT_EQ(record.login, "panel@site.example");
    EXPECT_EQ(record.password, "site-secret");
    EXPECT_EQ(record.caFile, "/etc/korvex/site-ca.pem");
}

}  // namespace
}  // namespace KX_MT_Service
