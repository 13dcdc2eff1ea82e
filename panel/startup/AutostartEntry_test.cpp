#include "panel/startup/AutostartEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

class AutostartEntryTest : public ::testing::Test {
protected:
    std::string File() const { return (temp_.path() / "config" / "autostart" / "Gestara.desktop").string(); }
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::trunc) << text; }
    std::string Read() const {
        std::ifstream in(File());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testing_support::TempDir temp_;
};

TEST_F(AutostartEntryTest, RoundTripWritesTheEntryAndDeletesIt) {
    AutostartEntry entry(File(), "/opt/Korvex Touch/panel");
    EXPECT_FALSE(entry.IsEnabled());
    ASSERT_TRUE(entry.Set(true));
    EXPECT_TRUE(entry.IsEnabled());
    EXPECT_EQ(Read(),
              "[Desktop Entry]\nType=Application\nName=Korvex Gestara\nExec=\"/opt/Korvex Touch/panel\" /s\n");
    ASSERT_TRUE(entry.Set(false));
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_FALSE(entry.IsEnabled());
    EXPECT_TRUE(entry.Set(false)) << "deleting an absent entry is no failure";
}

// A settings base made for the entry is the user's alone; the desktop's
// autostart folder and the entry keep the usual modes, for the desktop reads them.
TEST_F(AutostartEntryTest, AMissingSettingsBaseIsMadePrivateTheEntryKeepsTheUsualModes) {
    const ::mode_t mask = ::umask(022);
    ASSERT_TRUE(AutostartEntry(File(), "/opt/korvex/panel").Set(true));
    ::umask(mask);
    const struct {
        std::string path;
        unsigned mode;
    } expected[] = {{temp_.str() + "config", 0700}, {temp_.str() + "config/autostart", 0755}, {File(), 0644}};
    for (const auto& e : expected) {
        struct stat status {};
        ASSERT_EQ(::stat(e.path.c_str(), &status), 0) << e.path;
        EXPECT_EQ(status.st_mode & 07777, e.mode) << e.path;
    }
}

TEST_F(AutostartEntryTest, ExecIsComparedIgnoringCaseAndAHiddenEntryIsOff) {
    std::filesystem::create_directories(std::filesystem::path(File()).parent_path());
    AutostartEntry entry(File(), "/opt/korvex/panel");
    Write("[Desktop Entry]\nType=Application\nExec=\"/OPT/Korvex/PANEL\" /S\n");
    EXPECT_TRUE(entry.IsEnabled());
    Write("[Desktop Entry]\nExec=\"/opt/korvex/panel\" /s\nHidden=true\n");
    EXPECT_FALSE(entry.IsEnabled());
    Write("[Desktop Entry]\nExec=\"/opt/korvex/panel2\" /s\n");
    EXPECT_FALSE(entry.IsEnabled());
    Write("[Other Group]\nExec=\"/opt/korvex/panel\" /s\n");
    EXPECT_FALSE(entry.IsEnabled());
}

TEST_F(AutostartEntryTest, SpecialCharactersAreEscapedAsDesktopEntriesWant) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/a\"b$c`d\\e", "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\" /s"},
        // A lone '%' would start a field code ("%f" a file, "%%" a '%').
        {"/opt/100%/panel", "\"/opt/100%%/panel\" /s"},
        {"/opt/%f%%/panel", "\"/opt/%%f%%%%/panel\" /s"},
        {"/opt/two\nlines/panel", "\"/opt/two\\nlines/panel\" /s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutostartEntry::ExecLine(c.path), c.exec) << c.path;
        AutostartEntry entry(File(), c.path);
        ASSERT_TRUE(entry.Set(true));
        EXPECT_TRUE(entry.IsEnabled()) << c.path;
    }
}

TEST_F(AutostartEntryTest, TheDefaultFileFollowsTheConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    EXPECT_EQ(AutostartEntry::DefaultFile(), "/x/cfg/autostart/Gestara.desktop");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
        EXPECT_EQ(AutostartEntry::DefaultFile(), std::string(home) + "/.config/autostart/Gestara.desktop");
    }
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace KX_MT_Service
