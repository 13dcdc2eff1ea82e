#pragma once

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace testing_support {

// Runs the network tool `name` (of /usr/sbin, /sbin, /usr/bin or /bin) with
// `args` in the calling thread's network namespace; false when it failed or
// is not there.
inline bool RunNetworkTool(const std::string& name, const std::vector<std::string>& args) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string tool = folder + name;
        if (::access(tool.c_str(), X_OK) != 0) continue;
        ChildOptions options;
        options.program = tool;
        options.args = args;
        ChildProcess child(options);
        // Only a guard against a hang: the kernel's routing lock is one for
        // every namespace, and on a busy machine others hold it for long.
        return child.Started() && child.WaitExit(std::chrono::seconds(120)) == 0;
    }
    return false;
}

// Runs `ip` with `args` in the calling thread's network namespace; false when it failed.
inline bool RunIp(const std::vector<std::string>& args) { return RunNetworkTool("ip", args); }

// Runs `tc` with `args` in the calling thread's network namespace; false when it failed or is not there.
inline bool RunTc(const std::vector<std::string>& args) { return RunNetworkTool("tc", args); }

// Runs `commands`, lines of ip's batch language, in one ip in the calling
// thread's network namespace; false when it failed.
inline bool RunIpBatch(const std::string& commands) {
    const TempDir folder;
    folder.WriteFile("commands", commands);
    return RunIp({"-batch", folder.str() + "commands"});
}

// Lines of ip's batch language that give (`verb` "add") or take away ("del")
// `count` routes of `type` ("unicast", "local") through the loopback, the
// `from`th and on of those to 10.<first>.0.0/32 and on.
inline std::string RouteLines(const char* verb, const char* type, int first, int from, int count) {
    std::string lines;
    for (int i = from; i < from + count; ++i) {
        lines += std::string("route ") + verb + " " + type + " 10." + std::to_string(first + i / 65536) + "." +
                 std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "/32 dev lo\n";
    }
    return lines;
}

// Runs `body` on a thread of its own in a network namespace of its own, with
// its loopback up: addresses and routes the body gives it, the sockets it
// makes, the threads and programs it starts are all of that namespace, which
// goes with them, so the host's interfaces are never changed. False, with
// `body` not run, where no such namespace can be made (it needs root).
inline bool InOwnNetworkNamespace(const std::function<void()>& body) {
    bool made = false;
    std::thread confined([&] {
        // The namespace is this thread's alone; the rest of the process keeps the host's.
        if (::unshare(CLONE_NEWNET) != 0 || !RunIp({"link", "set", "lo", "up"})) return;
        made = true;
        body();
    });
    confined.join();
    return made;
}

}  // namespace testing_support
