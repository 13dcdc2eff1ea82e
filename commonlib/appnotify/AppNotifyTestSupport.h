#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/channel/LocalChannel.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::test_support {

// Points the runtime dir at a fresh folder for one test.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir() {
        const std::string dir = (temp_.path() / "run").string();
        setenv("KORVEX_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~ScopedRuntimeDir() { unsetenv("KORVEX_RUNTIME_DIR"); }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

    const testing_support::TempDir& temp() const { return temp_; }

private:
    testing_support::TempDir temp_;
};

// Bound on every wait for something that the other side does at once.
inline constexpr int kReplyWaitMs = 5000;

// The far end of one local channel in a test: reads whole messages.
inline std::string ReadMessage(platform::LocalChannel& channel) {
    char buffer[8192];
    const platform::ReadResult result = channel.Read(buffer, sizeof buffer, kReplyWaitMs);
    EXPECT_EQ(result.status, platform::ReadStatus::Message);
    return std::string(buffer, result.status == platform::ReadStatus::Message ? result.length : 0);
}

inline bool WriteMessage(platform::LocalChannel& channel, const std::string& text) {
    return channel.Send(text.data(), text.size());
}

}  // namespace KX_MT_Service::test_support
