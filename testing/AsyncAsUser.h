#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <future>
#include <utility>

namespace testing_support {

// Runs `work` on a thread of its own as a program of user `uid` runs (the
// group of the same number, no supplementary groups), and gives its answer
// through the future, which joins the thread. Only that thread changes user:
// the kernel keeps credentials per thread, and the raw calls change the
// calling thread's alone (the library's calls change every thread). This
// process's own user is kept as it is; another needs root. A thread that
// cannot become that user fails the test and answers `work`'s type's default.
template <typename Work>
auto AsyncAsUser(uid_t uid, Work work) -> std::future<decltype(work())> {
    return std::async(std::launch::async, [uid, work = std::move(work)]() mutable {
        ::pthread_setname_np(::pthread_self(), "as-user");
        if (uid != ::geteuid() &&
            (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
             ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
            ADD_FAILURE() << "cannot act as uid " << uid;
            return decltype(work())();
        }
        return work();
    });
}

}  // namespace testing_support
