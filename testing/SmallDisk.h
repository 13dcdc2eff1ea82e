#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace testing_support {

// A small memory disk (tmpfs) mounted on the folder `folder` (made when
// missing) for the life of the object, mode 0700 and this process's user's:
// a disk a test can fill to see what a full disk does. Mounted() is false
// where this process may not mount one (not root, no mount rights), so that
// the test can skip.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder, std::size_t bytes = 256 * 1024) : folder_(folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700,uid=" +
                                    std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid());
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // Detached, so that a file a test left open cannot keep it.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }

    // Takes every byte left with the file ".filler"; true once a write met
    // a full disk.
    bool Fill() const {
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const char block[4096] = {};
        std::size_t size = sizeof block;
        bool full = false;
        while (!full) {
            if (::write(fd, block, size) >= 0) continue;
            if (errno != ENOSPC) break;
            // What is left of a part-used page is taken byte by byte.
            full = size == 1;
            size = 1;
        }
        ::close(fd);
        return full;
    }
    // Gives back what Fill took.
    void Free() const { ::unlink(Filler().c_str()); }

private:
    std::string Filler() const { return folder_ + "/.filler"; }

    std::string folder_;
    bool mounted_ = false;
};

}  // namespace testing_support
