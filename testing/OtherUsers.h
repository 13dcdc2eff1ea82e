#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace testing_support {

// Whether `id` is one of this process's uids or groups, supplementary ones included.
inline bool IsOwnId(unsigned id) {
    if (id == ::getuid() || id == ::geteuid() || id == ::getgid() || id == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int read = ::getgroups(count, groups.data());
    groups.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return std::find(groups.begin(), groups.end(), static_cast<gid_t>(id)) != groups.end();
}

// The uid of another local user, the `which`-th (from 0) of those the tests
// take: each apart from the running user's uids and groups and from the
// others, so that the suite run by any user (root, 1001, nobody) has others
// to act as or to name. Taken from the top of the range down: 65534 (nobody)
// first, then the numbers below it that distributions keep unassigned. A test
// that needs several takes 0, 1, 2, ... The group of the same number stands
// for the user's own group.
inline uid_t OtherUser(unsigned which = 0) {
    uid_t candidate = 65534;
    for (;; --candidate) {
        if (IsOwnId(candidate)) continue;
        if (which-- == 0) return candidate;
    }
}

// Whether this process may act as another user: give them files, make their
// sockets, start their programs.
inline bool CanActAsOtherUser() { return ::geteuid() == 0; }

}  // namespace testing_support
