#include "service/core/ControlLink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/files/UniqueFd.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

// Points the runtime dir at a folder of the test for its life.
class ScopedRuntimeDir {
public:
    explicit ScopedRuntimeDir(const std::string& dir) {
        if (const char* previous = std::getenv("KORVEX_RUNTIME_DIR")) saved_ = previous;
        ::setenv("KORVEX_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~ScopedRuntimeDir() {
        if (saved_) {
            ::setenv("KORVEX_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("KORVEX_RUNTIME_DIR");
        }
    }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

private:
    std::optional<std::string> saved_;
};

// A channel served by another user: the socket listens while its thread acts
// as that user, which is the identity its clients see.
platform::UniqueFd ServeAsOtherUser(const std::string& path) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return {};
    path.copy(address.sun_path, path.size());
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    bool listening = false;
    std::thread listener([&] {
        // Raw calls change this thread only.
        ::syscall(SYS_setresuid, -1, testing_support::kOtherUser, -1);
        listening = ::listen(socket.Get(), 4) == 0;
        ::syscall(SYS_setresuid, -1, 0, -1);
    });
    listener.join();
    return listening ? std::move(socket) : platform::UniqueFd();
}

class ControlLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        int in[2];
        int out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        serviceIn_.Reset(in[0]);
        panelOut_.Reset(in[1]);
        panelIn_.Reset(out[0]);
        serviceOut_.Reset(out[1]);
    }

    testing_support::TempDir dir_;
    platform::UniqueFd serviceIn_, panelOut_, panelIn_, serviceOut_;
};

TEST_F(ControlLinkTest, ARuntimeDirOthersMayEnterIsRefusedAndSaidSo) {
    const std::string runtime = dir_.str() + "rt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    const ScopedRuntimeDir scoped(runtime);
    testing_support::LogCapture log;
    {
        ControlLink link;
        ASSERT_TRUE(link.OpenControlPipes(serviceIn_.Get(), serviceOut_.Get()));
        EXPECT_FALSE(link.PipesConnected());
    }
    const std::string text = log.Text();
    EXPECT_TRUE(log.HasError(text, " control channel refused: " + runtime + " may be entered by other users")) << text;
}

TEST_F(ControlLinkTest, ChannelsServedByAnotherUserAreRefusedAndSaidSo) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "serving a channel as another user needs root";
    const std::string runtime = dir_.str() + "rt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const ScopedRuntimeDir scoped(runtime);
    const platform::UniqueFd read = ServeAsOtherUser(runtime + "/" + kControlReadChannel);
    const platform::UniqueFd write = ServeAsOtherUser(runtime + "/" + kControlWriteChannel);
    ASSERT_TRUE(read.Valid() && write.Valid());
    testing_support::LogCapture log;
    {
        ControlLink link;
        ASSERT_TRUE(link.OpenControlPipes(serviceIn_.Get(), serviceOut_.Get()));
        EXPECT_FALSE(link.PipesConnected());
    }
    const std::string text = log.Text();
    EXPECT_EQ(log.Count(text, "runs as another user (uid 65534)"), 2) << text;
    EXPECT_TRUE(log.HasError(text, " control channel refused: refused " + runtime + "/" + kControlReadChannel)) << text;
}

TEST_F(ControlLinkTest, AbsentChannelsAreTheNormalRunAndNotLogged) {
    const std::string runtime = dir_.str() + "rt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const ScopedRuntimeDir scoped(runtime);
    testing_support::LogCapture log;
    {
        ControlLink link;
        ASSERT_TRUE(link.OpenControlPipes(serviceIn_.Get(), serviceOut_.Get()));
        EXPECT_FALSE(link.PipesConnected());
    }
    EXPECT_EQ(log.Text().find("refused"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
