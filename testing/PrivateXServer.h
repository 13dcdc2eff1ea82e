#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/ChildProcess.h"

namespace testing_support {

// An X server of one test alone, for what must not touch the shared one: its
// keyboard map, its input focus, its screen size, a window manager of the
// test's own. Name() is empty when it could not be started (no Xvfb here).
class PrivateXServer {
public:
    explicit PrivateXServer(const std::string& screen = "1280x1024x24") {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
        ChildOptions options;
        options.program = "/usr/bin/Xvfb";
        options.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen};
        server_ = std::make_unique<ChildProcess>(options);
        std::string number = server_->ReadOutputUntil("\n", std::chrono::seconds(30));
        if (number.empty() || number.back() != '\n') return;
        number.pop_back();
        name_ = ":" + number;
    }

    const std::string& Name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace testing_support
