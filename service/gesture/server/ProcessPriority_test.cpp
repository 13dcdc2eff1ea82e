#include "service/gesture/server/ProcessPriority.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "service/config/ServerOptions.h"

namespace KX_MT_Service {
namespace {

// Runs the change in a child process, so this one keeps its priority; the
// child's exit code is its nice value after the call, or 100 on failure.
int NiceAfter(std::int32_t priorityClass) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!SetOwnProcessPriority(priorityClass)) ::_exit(100);
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        ::_exit(errno != 0 ? 101 : nice);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ProcessPriorityTest, IdleIsTheLowestNiceValue) {
    EXPECT_EQ(NiceAfter(kPriorityIdle), 19);
    EXPECT_FALSE(SetOwnProcessPriority(0x1234));
}

}  // namespace
}  // namespace KX_MT_Service
