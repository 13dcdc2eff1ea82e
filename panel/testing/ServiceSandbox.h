#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testing/ProcStat.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::panel_testing {

// Temporary runtime, program, settings and trace folders for the real service
// (and panel) programs, on one simulated frame (serial "KXPANEL0001", firmware
// 2.50), and without a display unless it is kept.
// The variables are set in this process, so that the programs it starts
// inherit them; they are restored when the sandbox goes.
class ServiceSandbox {
public:
    enum class Display { Hidden, Kept };

    explicit ServiceSandbox(Display display = Display::Hidden) {
        std::filesystem::create_directories(ProgramDir());
        std::filesystem::create_directories(RuntimeDir());
        std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        std::filesystem::copy_file(KORVEX_CONFIG_PATH, ProgramDir() + "config.xml");
        Set("KORVEX_PROGRAM_DIR", ProgramDir());
        Set("KORVEX_RUNTIME_DIR", RuntimeDir());
        Set("KORVEX_REGISTRY", dir_.str() + "registry.xml");
        std::ofstream(dir_.str() + "panel.scenario")
            << "frame KXPANEL0001 firmware=0x250 leds=120,80 size_mm=900,600 axes=3,3 offset=2,2 rate=100\n";
        Set("KORVEX_SIM_FRAMES", dir_.str() + "panel.scenario");
        Set("KORVEX_DIGITIZER_LOG", dir_.str() + "digitizer.log");
        Set("XDG_STATE_HOME", dir_.str() + "state");
        Set("XDG_CONFIG_HOME", dir_.str() + "config");
        Set("KORVEX_USER_CONFIG", "");
        if (display == Display::Hidden) Set("DISPLAY", "");
    }
    ~ServiceSandbox() {
        for (const auto& [name, value] : saved_) {
            if (value.has_value) setenv(name.c_str(), value.text.c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ServiceSandbox(const ServiceSandbox&) = delete;
    ServiceSandbox& operator=(const ServiceSandbox&) = delete;

    std::string ProgramDir() const { return dir_.str() + "program/"; }
    std::string RuntimeDir() const { return dir_.str() + "run"; }
    // The user's copy of the settings, which the service's saves write.
    std::string UserConfig() const { return dir_.str() + "config/korvex/config.xml"; }
    std::string Folder() const { return dir_.str(); }
    bool RuntimeEntryExists(const std::string& name) const {
        struct stat status {};
        return lstat((RuntimeDir() + "/" + name).c_str(), &status) == 0;
    }
    // Whether process `pid` still exists (a zombie counts as gone).
    static bool ProcessAlive(int pid) {
        const auto stat = testing_support::ReadProcStat(pid);
        return stat && stat->state != 'Z';
    }

private:
    struct Saved {
        bool has_value = false;
        std::string text;
    };
    void Set(const std::string& name, const std::string& value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = Saved{old != nullptr, old != nullptr ? old : ""};
        }
        if (name == "DISPLAY") {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

    testing_support::TempDir dir_;
    std::map<std::string, Saved> saved_;
};

}  // namespace KX_MT_Service::panel_testing
