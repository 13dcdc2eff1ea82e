#pragma once

namespace KX_MT_Service {

class ServiceContext;

// The touch service from start to shutdown: loads the configuration, opens the
// control link, starts the servers, waits for the link to ask it to quit and
// shuts everything down. 0 after a normal shutdown, -1 when the control link
// cannot be set up. `inputFd` and `outputFd` carry the link when no panel
// serves it; -1 stands for a standard stream that is not open.
int RunConsoleService(ServiceContext& context, int inputFd, int outputFd);

}  // namespace KX_MT_Service
