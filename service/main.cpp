#include <fcntl.h>

#include <csignal>

#include "service/core/ServiceContext.h"
#include "service/core/ServiceEntry.h"

namespace {

// Taken before anything opens a file, which could otherwise take the number of
// a closed standard stream.
int OpenOrInvalid(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

}  // namespace

int main() {
    const int input = OpenOrInvalid(0);
    const int output = OpenOrInvalid(1);
    // A panel that goes away must end the service through the link, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    // Destroyed before the process-wide singletons it still uses while it goes.
    KX_MT_Service::ServiceContext context;
    return KX_MT_Service::RunConsoleService(context, input, output);
}
