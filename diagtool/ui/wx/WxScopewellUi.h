#pragma once

namespace scopewell {

class CScopewellApp;

// Runs the main dialog on the machine's frames, processes and services until
// it ends. 1 when no display answers.
int RunWindowedTool(CScopewellApp& app, bool genericReceiver);

}  // namespace scopewell
