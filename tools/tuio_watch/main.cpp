// Follows the TUIO stream the service sends to a UDP port of this machine and
// prints the touches live, one line per frame:
//   tuio_watch [port] [pid]
// port defaults to 3333; with a pid it ends when that process ends.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string_view>

#include "service/tuio/TuioClient.h"
#include "tools/HelpAnswer.h"
#include "tools/tuio_watch/TuioTouchPrinter.h"

namespace {

bool ParseNumber(std::string_view text, long low, long high, long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

constexpr const char* kUsage =
    "usage: tuio_watch [port] [pid]\n"
    "Prints the touches of the TUIO stream on UDP port <port> (default 3333) of\n"
    "this machine, one line per frame; with <pid> it ends when that process ends.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = AnswerHelp(argc, argv, kUsage)) return *status;
    long port = 3333;
    long owner = 0;
    if (argc > 3 || (argc > 1 && !ParseNumber(argv[1], 1, 65535, port)) ||
        (argc > 2 && !ParseNumber(argv[2], 1, 0x7FFFFFFF, owner))) {
        std::cerr << kUsage;
        return 2;
    }
    // Ctrl-C and a termination are taken here, not by the receive thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    KX_MT_Service::TuioTouchPrinter printer([](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    TUIO::TuioClient client("127.0.0.1", static_cast<int>(port));
    if (!client.IsBound()) return 1;
    client.AddListener(&printer);
    client.Connect();
    const timespec tick{0, 200'000'000};
    for (;;) {
        if (sigtimedwait(&stopSignals, nullptr, &tick) >= 0) break;
        if (owner != 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) break;
    }
    client.Disconnect();
    return 0;
}
