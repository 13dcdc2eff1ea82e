#include "platform/process/TerminationSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

// SIGTERM and SIGINT sent to the process run the handler on the signals'
// thread instead of ending the process; the handler here ends it with a code
// of its own. Run in a child, as a process-wide signal must be.
TEST(TerminationSignalsDeathTest, ASignalToTheProcessRunsTheHandlerInsteadOfEndingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                TerminationSignals signals([] { _exit(7); });
                // A thread started afterwards leaves the signal to the handler too.
                std::thread other([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
                ::kill(::getpid(), signal);
                other.join();
            },
            ::testing::ExitedWithCode(7), "")
            << strsignal(signal);
    }
}

}  // namespace
}  // namespace platform
