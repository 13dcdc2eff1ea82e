/*
 * Runs the service program as a child and carries its traffic over two local channels. Launch
 * opens both listeners, starts the child and hands the accepting to a reader thread, which takes
 * only the child's pid on each channel before a deadline. It then forwards commands that Send
 * queued meanwhile and reads replies until stopped. Send and the reader share the channel pointers
 * and the queue of waiting commands under one mutex. Terminate sets stop_, wakes every blocked
 * wait, ends and reaps the child, joins the reader and only then frees the channels and listeners.
 */
#include "panel/service/CConsole.h"
#include "platform/thread/ThreadName.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace KX_MT_Service {
namespace {

// Accept waits in slices so that the connect time-out follows the clock.
constexpr int kAcceptSliceMs = 100;
constexpr std::uint32_t kExitPollMs = 20;
// A killed child is collected within this many 1 ms rounds or left to the system.
constexpr int kReapRounds = 5000;

// Whether the program at `path`, or a folder on its way, is not there.
bool IsMissing(const std::string& path) {
    // A failure for any other reason, such as EACCES, does not count as missing, so lastFailure_
    // then reports an existing program that would not start.
    struct stat status {};
    return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The command's name is the bytes before the first zero byte, or the whole message when there is
// none: a message "GetVersion" followed by a zero byte and arguments gives "GetVersion".
std::string CommandName(std::span<const std::uint8_t> message) {
    const auto nul = std::find(message.begin(), message.end(), std::uint8_t{0});
    return std::string(message.begin(), nul);
}

}  // namespace

// links_ is declared before refusals_, so it has already been moved in when the refusal sink and
// links_.clock are handed over; the writer thread runs for the whole life of the object.
CConsole::CConsole(Links links)
    : links_(std::move(links)), refusals_([this](const std::string& line) { links_.logError(line); }, links_.clock) {
    writer_.Start();
}

CConsole::~CConsole() {
    // Terminate joins the reader, which may still push waiting commands to the writer, so it must
    // come before writer_.Stop.
    Terminate();
    writer_.Stop();
}

int CConsole::Launch(const std::string& path) {
    // A launch that returns 1, including one the user declines to restart, leaves no failure
    // behind.
    lastFailure_ = {};
    if (pid_ != 0) {
        // Without confirmRestart, or when it answers false, the running service is kept and the
        // launch still counts as done.
        if (IsProcessStillRunning() && !(links_.confirmRestart && links_.confirmRestart())) return 1;
        Terminate();
    }
    if (path.empty()) return Failed(false, "no service program named");
    // Listeners left from an earlier launch mean its reader may still be using them by reference;
    // they are released only by CloseChannels.
    if (replyListener_ || commandListener_) return Failed(false, "the control channels are still open");
    std::string error;
    // A peer of another user is dropped by the listener; it is said as other peers that are not the service are.
    const platform::RefusalSink refused = [this](const std::string& reason) {
        refusals_.Report("another user", "%s\n", reason.c_str());
    };
    auto replies = platform::ListenLocalChannel(kReplyChannel, &error, refused);
    // The command channel is made only once the reply channel exists; on failure the one that was
    // made is freed when replies goes out of scope.
    auto commands = replies ? platform::ListenLocalChannel(kCommandChannel, &error, refused) : nullptr;
    if (!replies || !commands) return Failed(false, "cannot make the control channels: " + error);
    const auto pid = links_.children.Start(path, {}, error, platform::StandardIo::Null);
    if (!pid) return Failed(IsMissing(path), "cannot start the service: " + error);
    replyListener_ = std::move(replies);
    commandListener_ = std::move(commands);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // stop_ and the waiting flag are reset under the lock, so a Send racing with this launch
        // either queues into waiting_ or sees the old state, never a half-reset one.
        stop_ = false;
        waitingForConnection_ = true;
        waiting_.clear();
    }
    pid_ = *pid;
    // launches_ is bumped before the reader starts, so every reply and onConnected of this launch
    // carries its number and LaunchNumber already returns it.
    const LaunchId launch = ++launches_;
    try {
        // The deadline is taken at launch, not when the thread starts running, so the 10 s count
        // includes thread start-up.
        reader_ = std::thread([this, child = *pid, launch, deadline = links_.clock.NowMs() + kConnectTimeoutMs] {
            ReadLoop(child, launch, deadline);
        });
    } catch (const std::system_error&) {
        // Only the channels are undone here; the started child and pid_ remain, so a later
        // Terminate ends it.
        CloseChannels();
        return Failed(false, "cannot start the control reader");
    }
    return 1;
}

int CConsole::Failed(bool programMissing, const std::string& reason) {
    links_.logError(reason + "\n");
    lastFailure_ = {programMissing, reason};
    return 0;
}

LaunchFailure CConsole::LastLaunchFailure() const {
    return lastFailure_;
}

std::unique_ptr<platform::LocalChannel> CConsole::AcceptService(platform::LocalChannelListener& listener, int pid,
                                                                std::uint64_t deadlineMs) {
    // Each Accept waits at most 100 ms, so stop_ and the clock are checked at least that often; a
    // peer with another pid is reported and the wait goes on for the service.
    while (!stop_ && links_.clock.NowMs() < deadlineMs) {
        refusals_.Flush();
        auto peer = listener.Accept(kAcceptSliceMs);
        if (!peer) continue;
        if (peer->PeerProcessId() != pid) {
            refusals_.Report("not the service", "refused a control peer that is not the service (pid %d)\n",
                             peer->PeerProcessId());
            continue;
        }
        return peer;
    }
    return nullptr;
}

void CConsole::ReadLoop(int pid, LaunchId launch, std::uint64_t deadline) {
    platform::NameCurrentThread("kx-console-rd");
    // Commands are accepted first; if the service never connects that channel, the reply channel
    // is not waited for at all.
    std::shared_ptr<platform::LocalChannel> commands = AcceptService(*commandListener_, pid, deadline);
    std::shared_ptr<platform::LocalChannel> replies =
        commands ? AcceptService(*replyListener_, pid, deadline) : nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waitingForConnection_ = false;
        // Terminate has taken over: it ends the child and closes the channels, so nothing more is
        // done here.
        if (stop_) return;
        if (!replies) {
            links_.logError("the service did not connect within " + std::to_string(kConnectTimeoutMs / 1000) +
                            " s; ended it, " + std::to_string(waiting_.size()) + " commands dropped\n");
            waiting_.clear();
            // The child is ended by the reader, but pid_ keeps its number, so HasProcess stays
            // true until Terminate.
            links_.children.Terminate(pid);
            return;
        }
        commands_ = std::move(commands);
        replies_ = replies;
        // The queued commands go out in the order Send received them, and under the same lock, so
        // a newer Send cannot get ahead of them.
        for (const auto& message : waiting_) Queue(message, commands_);
        waiting_.clear();
    }
    if (links_.onConnected) links_.onConnected(launch);
    // One byte more than the longest reply: a 4096-byte message fills the buffer and arrives as
    // Message with length 4096, over 4095, and is dropped like a Truncated one.
    std::vector<std::uint8_t> buffer(kMaxReplyBytes + 1);
    while (!stop_) {
        const platform::ReadResult read = replies->Read(buffer.data(), buffer.size());
        if (read.status == platform::ReadStatus::Message && read.length <= kMaxReplyBytes) {
            links_.onReply(launch, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + read.length));
        } else if (read.status == platform::ReadStatus::Message || read.status == platform::ReadStatus::Truncated) {
            links_.logError("reply of " + std::to_string(read.fullLength) + " bytes dropped\n");
        } else {
            // Any other status, such as a closed, interrupted or failed channel, ends the reader.
            return;
        }
    }
}

void CConsole::Queue(std::span<const std::uint8_t> message, const std::shared_ptr<platform::LocalChannel>& target) {
    PipeMessage record;
    record.target = target;
    // Send has checked the size against PipeMessage::kCapacity, so the copy fits the record.
    std::copy(message.begin(), message.end(), record.data.begin());
    record.length = static_cast<std::int32_t>(message.size());
    writer_.Push(record);
}

void CConsole::Send(std::span<const std::uint8_t> message) {
    if (message.size() > PipeMessage::kCapacity) {
        links_.logError("\"" + CommandName(message) + "\" of " + std::to_string(message.size()) +
                        " bytes not sent\n");
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (commands_ && commands_->IsOpen()) {
        Queue(message, commands_);
    } else if (waitingForConnection_) {
        // Buffered until ReadLoop accepts the service; Terminate or a connect time-out clears
        // them.
        waiting_.emplace_back(message.begin(), message.end());
    } else {
        links_.logError("no service: \"" + CommandName(message) + "\" dropped\n");
    }
}

bool CConsole::Terminate() {
    std::shared_ptr<platform::LocalChannel> replies;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // stop_ is set under the lock, so a reader waiting for the lock in ReadLoop sees it and
        // leaves before it takes the channels.
        stop_ = true;
        replies = replies_;
        waitingForConnection_ = false;
        waiting_.clear();
    }
    if (replyListener_) replyListener_->Interrupt();
    if (commandListener_) commandListener_->Interrupt();
    if (replies) replies->Interrupt();
    bool result = true;
    // exchange makes only one caller end a given child; a second Terminate sees 0 and skips this
    // part.
    if (const int pid = pid_.exchange(0); pid != 0) {
        int error = 0;
        const auto code = links_.children.ExitCode(pid, error);
        // A process that has ended needs no signal.
        if (!code || *code == platform::ChildProcessControl::kStillActive) result = links_.children.Terminate(pid);
        // Up to 5000 rounds of 1 ms, about 5 s, for the ended child to be collected before it is
        // released either way.
        for (int round = 0; round < kReapRounds; ++round) {
            const auto code = links_.children.ExitCode(pid, error);
            if (!code || *code != platform::ChildProcessControl::kStillActive) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        links_.children.Release(pid);
    }
    // The join must come before CloseChannels: AcceptService holds the listeners by reference
    // while it waits.
    if (reader_.joinable()) reader_.join();
    CloseChannels();
    return result;
}

void CConsole::CloseChannels() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (commands_) commands_->Close();
        if (replies_) replies_->Close();
        commands_.reset();
        replies_.reset();
    }
    replyListener_.reset();
    commandListener_.reset();
}

bool CConsole::HasProcess() const {
    return pid_ != 0;
}

std::optional<platform::ChildStatus> CConsole::ProcessStatus() {
    // pid_ is read once, so a Terminate that zeroes it meanwhile cannot mix two values in this
    // call.
    const int pid = pid_;
    if (pid == 0) return std::nullopt;
    int error = 0;
    return links_.children.Status(pid, error);
}

// Polls every 20 ms: a 100 ms wait checks about five times, and true comes as soon as no process
// is running.
bool CConsole::WaitForExit(std::uint32_t ms) {
    const std::uint64_t end = links_.clock.NowMs() + ms;
    while (IsProcessStillRunning()) {
        if (links_.clock.NowMs() >= end) return false;
        links_.clock.SleepMs(kExitPollMs);
    }
    return true;
}

bool CConsole::IsConnected() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Stays false until the reader has accepted the service on both channels.
    return commands_ && commands_->IsOpen();
}

}  // namespace KX_MT_Service
