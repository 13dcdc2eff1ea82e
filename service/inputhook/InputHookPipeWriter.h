#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/inputhook/HookMouseInput.h"

namespace platform {
class LocalChannel;
class WindowSystem;
}  // namespace platform

namespace KX_MT_Service {

// What the writer reaches outside itself; tests put fakes in place.
struct InputHookLinks {
    // The folder the hook library must lie in; an absolute path ending in '/'.
    std::string programFolder;
    // Loads the library at an absolute path; null with `error` filled on failure.
    std::function<void*(const std::string& path, std::string& error)> openLibrary;
    // Looks an export of the loaded library up; null when it has none.
    std::function<void*(void* library, const char* name)> findSymbol;
    // Opens the hook channel; null when no one serves it.
    std::function<std::unique_ptr<platform::LocalChannel>()> connect;
    // Where the pointer is read and moved.
    platform::WindowSystem* cursor = nullptr;
};

// Links of the process: the program folder, dlopen, the local channel
// "KXDInput-Hook" and the system's pointer.
InputHookLinks SystemInputHookLinks();

// Turns an absolute mouse position (0..65535 on both axes) back through the
// display rotation and halves it into the 0..32767 touch square.
void TransformPointForInput(std::int32_t& x, std::int32_t& y);

// Hands mouse input to the outside input-hook library "KXDINPUT.so": loads it
// from the program folder only, and while it is loaded writes one text line per
// record to the library's channel and moves the pointer by the same amount.
class InputHookPipeWriter {
public:
    static constexpr const char* kLibraryName = "KXDINPUT.so";
    static constexpr const char* kChannelName = "KXDInput-Hook";

    explicit InputHookPipeWriter(InputHookLinks links);
    ~InputHookPipeWriter();
    InputHookPipeWriter(const InputHookPipeWriter&) = delete;
    InputHookPipeWriter& operator=(const InputHookPipeWriter&) = delete;

    // The loaded library; null when it is absent.
    void* library() const { return library_; }

    // Calls the library's "InstallHook" once for the life of the writer; false
    // when there is no library or it has no such export.
    bool CallInstallHook();

    // Queues one record for the writer thread. Without a library nothing reads
    // the queue, so nothing is queued.
    void Post(const HookMouseInput& record);
    std::size_t QueueLength() const;

    // Ends the writer thread; records still queued are not written.
    void Stop();

private:
    void Run();
    void Write(const HookMouseInput& record);
    void SendLine(const std::string& line);

    InputHookLinks links_;
    // Kept loaded for the life of the process: the hook it installs may run
    // code of its own at any time.
    void* library_ = nullptr;
    std::once_flag installed_;

    mutable std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<HookMouseInput> hookQueue_;
    bool stopRequested_ = false;

    // Touched by the writer thread only.
    std::unique_ptr<platform::LocalChannel> pipe_;
    bool leftHeld_ = false;
    bool rightHeld_ = false;
    bool middleHeld_ = false;

    std::thread thread_;
};

// The process's writer, created on first use with the system's links.
InputHookPipeWriter& GetInputHookPipeWriter();
// Queues a record with the process's writer.
void PostHookInput(const HookMouseInput& record);

}  // namespace KX_MT_Service
