/*
 * Loads the hook library from the program folder and, when that succeeds, runs a writer thread
 * that empties a locked queue of mouse records. Post appends a record and signals, and Stop raises
 * a flag, wakes the thread and joins it. For each record, Write turns absolute positions into
 * moves from the current pointer and tracks which buttons are held. It then prints a seven-field
 * text line, moves the pointer, and sends the line over a local channel, reconnecting once if the
 * peer has gone. The process-wide writer is a function-local static that is built on first use.
 */
#include "service/inputhook/InputHookPipeWriter.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/RefusalLog.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/channel/LocalChannel.h"
#include "platform/files/ProgramFolder.h"
#include "platform/window/WindowSystem.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// This value fills a button's field in the line while that button is held; a button that is not
// held gives 0.
constexpr int kButtonHeldValue = 128;

// When one record carries both bits, "up" wins and the button reads as released.
void UpdateButton(bool& held, std::uint32_t flags, std::uint32_t down, std::uint32_t up) {
    if (flags & up) {
        held = false;
    } else if (flags & down) {
        held = true;
    }
}

// A closed channel, or one of these three errors, means the peer is gone and a reconnect is worth
// trying; any other error is treated as transient.
bool PeerGone(const platform::LocalChannel& pipe, int error) {
    return !pipe.IsOpen() || error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

}  // namespace

InputHookLinks SystemInputHookLinks() {
    InputHookLinks links;
    links.programFolder = platform::ProgramFolder();
    links.openLibrary = [](const std::string& path, std::string& error) -> void* {
        // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails
        // here instead of at a later call; RTLD_LOCAL keeps its symbols out of later lookups.
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            error = why != nullptr ? why : "unknown error";
        }
        return library;
    };
    links.findSymbol = [](void* library, const char* name) { return ::dlsym(library, name); };
    // The refusal logger is made once and is shared by every connect made through this lambda.
    links.connect = [refusals = RefusalLogger("input hook channel")] {
        return platform::ConnectLocalChannel(InputHookPipeWriter::kChannelName, nullptr, refusals);
    };
    links.cursor = CurrentSystemEnvironment().windows;
    return links;
}

void TransformPointForInput(std::int32_t& x, std::int32_t& y) {
    double dx = x;
    double dy = y;
    GetScreenGeometry().inverseTransform(dx, dy, 65536.0, 65536.0);
    // The coordinate is truncated to an integer and then halved and truncated again. For example,
    // 65535 becomes 32767 and 1001 becomes 500.
    x = static_cast<std::int32_t>(static_cast<std::int32_t>(dx) / 2.0);
    y = static_cast<std::int32_t>(static_cast<std::int32_t>(dy) / 2.0);
}

InputHookPipeWriter::InputHookPipeWriter(InputHookLinks links)
    : links_(std::move(links)) {
    // The geometry and the logger outlive a writer made after them.
    GetErrorLog();
    GetScreenGeometry();
    const std::string& folder = links_.programFolder;
    // The folder must be non-empty, start with '/' and end with '/'. A path such as
    // "/no/trailing/slash" is rejected, and then neither a library nor a thread exists.
    if (folder.empty() || folder.front() != '/' || folder.back() != '/') {
        GetErrorLog().Log("input hook library not loaded: program folder \"%s\" is not an absolute folder\n",
                          folder.c_str());
        return;
    }
    const std::string path = folder + kLibraryName;
    std::string error;
    library_ = links_.openLibrary(path, error);
    if (library_ == nullptr) {
        GetErrorLog().Log("input hook library %s not loaded: %s\n", path.c_str(), error.c_str());
        return;
    }
    // The thread is started only when the library has loaded, and Post relies on that by checking
    // `thread_.joinable()`.
    thread_ = std::thread([this] {
        platform::NameCurrentThread("hook-pipe");
        Run();
    });
}

InputHookPipeWriter::~InputHookPipeWriter() {
    Stop();
}

bool InputHookPipeWriter::CallInstallHook() {
    if (library_ == nullptr) {
        return false;
    }
    // The symbol is looked up on every call, but call_once runs it only once, so later calls still
    // return true without calling it again.
    auto install = reinterpret_cast<void (*)()>(links_.findSymbol(library_, "InstallHook"));
    if (install == nullptr) {
        return false;
    }
    std::call_once(installed_, install);
    return true;
}

void InputHookPipeWriter::Post(const HookMouseInput& record) {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        // After Stop has begun, new records are refused, so nothing is left in the queue that no
        // thread will read.
        if (stopRequested_) {
            return;
        }
        hookQueue_.push_back(record);
    }
    queueChanged_.notify_one();
}

std::size_t InputHookPipeWriter::QueueLength() const {
    std::lock_guard<std::mutex> guard(queueLock_);
    return hookQueue_.size();
}

void InputHookPipeWriter::Stop() {
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        stopRequested_ = true;
    }
    queueChanged_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void InputHookPipeWriter::Run() {
    for (;;) {
        HookMouseInput record;
        {
            std::unique_lock<std::mutex> guard(queueLock_);
            // The stop flag is checked before the queue, so records still waiting at Stop are
            // abandoned.
            queueChanged_.wait(guard, [this] { return stopRequested_ || !hookQueue_.empty(); });
            if (stopRequested_) {
                return;
            }
            record = hookQueue_.front();
            hookQueue_.pop_front();
        }
        // Writing happens outside the lock, so Post never waits on the pointer or the channel.
        Write(record);
    }
}

void InputHookPipeWriter::Write(const HookMouseInput& record) {
    int cursorX = 0;
    int cursorY = 0;
    if (links_.cursor != nullptr) {
        links_.cursor->CursorPosition(cursorX, cursorY);
    }
    std::int32_t dx = record.dx;
    std::int32_t dy = record.dy;
    // Absolute records pass through the inverse rotation and the screen mapping, and then become a
    // delta from the pointer read just above. For example, when the centre maps onto the pointer,
    // the move is 0 0.
    if (record.flags & kMouseAbsolute) {
        TransformPointForInput(dx, dy);
        MapToScreenPixels(dx, dy);
        dx -= cursorX;
        dy -= cursorY;
    }
    UpdateButton(leftHeld_, record.flags, kMouseLeftDown, kMouseLeftUp);
    UpdateButton(rightHeld_, record.flags, kMouseRightDown, kMouseRightUp);
    UpdateButton(middleHeld_, record.flags, kMouseMiddleDown, kMouseMiddleUp);

    char line[128];
    // mouseData is printed as a signed value, so an unsigned wheel value such as 2^32 − 120 prints
    // as -120. The last field is always 0.
    const int length = std::snprintf(line, sizeof(line), "%d %d %d %d %d %d %d", dx, dy,
                                     static_cast<std::int32_t>(record.mouseData), leftHeld_ ? kButtonHeldValue : 0,
                                     rightHeld_ ? kButtonHeldValue : 0, middleHeld_ ? kButtonHeldValue : 0, 0);

    // The pointer is read again just before moving it. If that read fails, the pointer stays where
    // it is, but the line is still sent.
    if (links_.cursor != nullptr && links_.cursor->CursorPosition(cursorX, cursorY)) {
        links_.cursor->SetCursorPosition(cursorX + dx, cursorY + dy);
    }
    SendLine(std::string(line, static_cast<std::size_t>(length)));
}

void InputHookPipeWriter::SendLine(const std::string& line) {
    // The channel opens lazily; when no one serves it, the line is dropped and the next line tries
    // again.
    if (!pipe_ || !pipe_->IsOpen()) {
        pipe_ = links_.connect();
        if (!pipe_) {
            return;
        }
    }
    if (pipe_->Send(line.data(), line.size())) {
        return;
    }
    // errno is copied right after the failed Send, before any other call can change it.
    const int error = errno;
    if (!PeerGone(*pipe_, error)) {
        return;
    }
    // One reconnect and one retry are made; if the retry fails, the line is lost.
    pipe_ = links_.connect();
    if (pipe_) {
        pipe_->Send(line.data(), line.size());
    }
}

InputHookPipeWriter& GetInputHookPipeWriter() {
    // A function-local static is built once even under concurrent first calls, and its destructor
    // stops the thread when the program exits.
    static InputHookPipeWriter writer(SystemInputHookLinks());
    return writer;
}

void PostHookInput(const HookMouseInput& record) {
    GetInputHookPipeWriter().Post(record);
}

}  // namespace KX_MT_Service
