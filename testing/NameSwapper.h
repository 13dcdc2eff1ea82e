/*
 * Forks a second process that keeps exchanging two names inside one folder, counting each
 * successful swap in an anonymous shared mapping that both processes see. The destructor kills and
 * reaps the child, then unmaps the counter.
 */
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

namespace testing_support {

// A second process that swaps two names of a folder (rename exchange) again
// and again, as user `uid`, until it is dropped.
class NameSwapper {
public:
    NameSwapper(const std::string& folder, const char* first, const char* second, uid_t uid) {
        // The mapping must be shared: after fork a heap counter would be the child's own copy, and
        // the parent would always read 0.
        void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                              -1, 0);
        if (shared == MAP_FAILED) return;
        swaps_ = new (shared) std::atomic<long>(0);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        pid_ = ::fork();
        // The child drops groups and gid before uid, because a non-root uid could no longer change
        // them; exit code 2 marks that failure. It never returns.
        if (pid_ == 0) {
            // Raw calls only: the child of a threaded process.
            if (uid != ::geteuid() && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                                       ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                                       ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
                ::_exit(2);
            }
            for (;;) {
                if (::syscall(SYS_renameat2, fd, first, fd, second, RENAME_EXCHANGE) == 0) swaps_->fetch_add(1);
            }
        }
        ::close(fd);
    }
    ~NameSwapper() {
        // SIGKILL is needed because the child's loop never ends; waitpid then reaps it.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (swaps_) ::munmap(swaps_, sizeof(std::atomic<long>));
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    bool Started() const { return pid_ > 0; }
    long Swaps() const { return swaps_ ? swaps_->load() : 0; }

private:
    std::atomic<long>* swaps_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace testing_support
