#pragma once

#include <memory>

#include "service/facade/ISendInputExecutor.h"
#include "service/input/executor/SendInputExecutor.h"

namespace KX_MT_Service {

// The links of this process: uinput (or a dropping sink), the desktop's window
// system, the steady clock, and the touch keyboard "TabTip" beside the programs.
InputExecutorLinks SystemInputExecutorLinks();

// The service's executor, created on first use.
SendInputExecutor& ServiceInputExecutor();
// Ends the service's executor (injecting what is queued); a later
// ServiceInputExecutor creates a new one. Called at stop, once the threads that
// use the executor have ended.
void DestroySendInputExecutor();

// For GestureLayerBindings::createInputExecutor: a handle on the service's
// executor through which the service core reads and writes its enable flag.
std::unique_ptr<ISendInputExecutor> CreateServiceInputExecutor();

}  // namespace KX_MT_Service
