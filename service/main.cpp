#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "commonlib/help/ProgramHelp.h"
#include "commonlib/text/OutsideText.h"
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

// Says which of `args` the service does not take, and the usage; the status
// to end with. A help or version word is taken alone only, so beside another
// word it is that other word that is named.
int RefuseArgument(const std::vector<std::string>& args) {
    const auto known = [](const std::string& word) { return word == "--help" || word == "-h" || word == "--version"; };
    const std::string& refused = known(args[0]) && args.size() > 1 ? args[1] : args[0];
    std::cerr << "console: unknown argument: " << KX_MT_Service::OutsideText(refused) << '\n';
    KX_MT_Service::WriteUsage(kHelp, std::cerr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Asked by a user at a terminal, before anything takes the streams.
    if (const auto status = KX_MT_Service::AnswerHelpOrVersion(args, kHelp, std::cout, std::cerr)) {
        return *status;
    }
    // The panel starts the service without arguments: any other is a mistake
    // said at once, not a service that runs as if it had not been given.
    if (!args.empty()) {
        return RefuseArgument(args);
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
