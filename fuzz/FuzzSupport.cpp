#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>

namespace korvex_fuzz {
namespace {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

std::string MakeScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make the scratch folder");
    }
    const std::string folder = pattern + "/";
    std::filesystem::create_directory(folder + "run");
    std::filesystem::permissions(folder + "run", std::filesystem::perms::owner_all);
    ::setenv("KORVEX_PROGRAM_DIR", folder.c_str(), 1);
    ::setenv("KORVEX_RUNTIME_DIR", (folder + "run").c_str(), 1);
    ::setenv("KORVEX_REGISTRY", (folder + "registry.xml").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "state").c_str(), 1);
    ::unsetenv("KORVEX_USER_CONFIG");
    ::unsetenv("DISPLAY");
    ::unsetenv("KORVEX_DISPLAYS");
    // Device commands see one simulated frame, never the machine's devices.
    std::ofstream(folder + "frames.txt")
        << "frame FUZZ00000001 firmware=0123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=100\n";
    ::setenv("KORVEX_SIM_FRAMES", (folder + "frames.txt").c_str(), 1);
    return folder;
}

// Removes the folder when the process ends. Malformed input is reported on
// the standard streams, and millions of runs would drown the fuzzer's own
// output: they are quiet meanwhile, and get their buffers back before the
// null one goes.
struct Scratch {
    std::string folder = MakeScratchFolder();
    NullBuffer null;
    std::streambuf* out = std::cout.rdbuf(&null);
    std::streambuf* err = std::cerr.rdbuf(&null);
    ~Scratch() {
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

const std::string& ScratchFolder() {
    static const Scratch scratch;
    return scratch.folder;
}

std::string WriteScratchFile(const std::string& name, const std::string& text) {
    const std::string path = ScratchFolder() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

}  // namespace korvex_fuzz
