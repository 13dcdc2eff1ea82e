#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "commonlib/help/ProgramHelp.h"
#include "service/core/ServiceContext.h"
#include "service/core/ServiceEntry.h"
#include "service/facade/GestureLayerBindings.h"
#include "service/wiring/ServiceGestureLayer.h"

namespace {

// Taken before anything opens a file, which could otherwise take the number of
// a closed standard stream.
int OpenOrInvalid(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

// Without a panel standard output carries the control link. The link takes a
// descriptor of its own and standard output goes to standard error (or
// nowhere), so that text printed by library code cannot break a reply.
int TakeOutputForLink() {
    if (OpenOrInvalid(1) == -1) {
        return -1;
    }
    const int link = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (link == -1) {
        return 1;
    }
    const int target = OpenOrInvalid(2) != -1 ? 2 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target == -1 || ::dup2(target, 1) == -1) {
        ::close(link);
        return 1;
    }
    if (target != 2) {
        ::close(target);
    }
    return link;
}

// The page's synopsis (dist/man/korvex-console.1.in).
constexpr KX_MT_Service::ProgramHelp kHelp{"korvex-console", "korvex-console\nkorvex-console --help | --version"};

}  // namespace

int main(int argc, char** argv) {
    // Asked by a user at a terminal, before anything takes the streams; any
    // other arguments are not the service's and go unread.
    if (const auto status = KX_MT_Service::AnswerHelpOrVersion(std::vector<std::string>(argv + 1, argv + argc),
                                                               kHelp, std::cout, std::cerr)) {
        return *status;
    }
    const int input = OpenOrInvalid(0);
    const int output = TakeOutputForLink();
    // A panel that goes away must end the service through the link, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    // Before the facade's singletons are first made, so that they take it.
    KX_MT_Service::InstallGestureLayer(KX_MT_Service::MakeServiceGestureLayer());
    // Destroyed before the process-wide singletons it still uses while it goes.
    KX_MT_Service::ServiceContext context;
    return KX_MT_Service::RunConsoleService(context, input, output);
}
