#pragma once

#include <memory>
#include <string>

#include "platform/files/UniqueFd.h"

namespace platform {

// Marks the one running instance of a program: an exclusive flock on a file
// in the runtime dir, held while this object lives. The descriptor is
// close-on-exec, so a child the program starts never keeps the lock.
class InstanceLock {
public:
    enum class Outcome { Acquired, HeldByOther, Failed };

    // Takes the lock `name` ("<runtime dir>/<name>"). `lock` is set only with
    // Acquired; `error` says why on Failed.
    static Outcome TryAcquire(const std::string& name, std::unique_ptr<InstanceLock>& lock,
                              std::string* error = nullptr);
    // Whether some process holds the lock now (false when it cannot be told).
    static bool IsHeld(const std::string& name);

    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

}  // namespace platform
