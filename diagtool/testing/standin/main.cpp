// A stand-in for the touch programs in tests of the tool. Started without
// arguments it runs until "<its path>.quit" appears; "/q" writes that file,
// as the panel's own quit switch asks the running panel to end; "stubborn"
// runs until it is killed.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string quit = self + ".quit";
    const std::string argument = argc > 1 ? argv[1] : "";
    if (argument == "/q") {
        std::ofstream(quit) << "quit\n";
        return 0;
    }
    if (argument == "/s") std::ofstream(self + ".restarted") << "/s\n";
    for (;;) {
        if (argument != "stubborn" && std::filesystem::exists(quit)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
