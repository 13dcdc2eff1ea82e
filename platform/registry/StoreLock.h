#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/files/UniqueFd.h"
#include "platform/registry/StoreFolder.h"

namespace platform {

// The lock file that every change of a settings store is made under, beside
// the store in its folder: the user's own folder, which no one else may
// write, so that the user may replace whatever stands in it. Only a lock
// that is the user's alone (a file of the user's that no one else may open)
// is ever taken. Anything else at its name is replaced by a new lock of the
// user's, so that a descriptor someone kept of the old file locks a file
// without a name, but never while a program of the user's may hold it:
// - a lock of another owner at once, held or not: programs of the user take
//   no lock of another owner, so its holder is none of theirs;
// - a lock of the user's that others may open only once it is taken here: its
//   holder may be a program of the user's, which cannot be told from another
//   user's, so a held one is waited for as any held lock;
// - a lock of the user's that the user may not open gets the user's access
//   back first and is then taken as any other.
// A held lock is waited for kLimitMs at most, looked at every kPollMs; every
// pass counts against the limit, whatever it did, and a name that someone
// removes or replaces at every look is looked at no more often. A new lock is checked
// before it is put in place: one that is not the user's alone (a file system
// that keeps modes or owners of its own: vfat with an fmask, NFS with squashed
// owners) fails the change at once, "<lock> cannot be made private here:
// ...". Once in place the new lock is held at once, so a lock is replaced at
// most once per change.
// Never two holders: the file replaced is proven to be the one looked at.
// Where two names can be exchanged, the new lock is exchanged with it and put
// back when what came out is another file (someone replaced it first: theirs
// stays). Elsewhere a lock is replaced only while it is held here: a program
// of the user's changes the name of a lock only while it holds the file at
// that name, so the name cannot have moved between the look and the rename.
// There a lock of another owner that its owner holds is waited for, and one
// that the user cannot open is refused: "<lock> belongs to uid <n> and cannot
// be replaced here: ...".
class StoreLock {
public:
    static constexpr std::uint64_t kLimitMs = 1000;
    static constexpr std::uint32_t kPollMs = 20;

    // The lock `name` in `folder`, waited for on `clock`.
    StoreLock(const StoreFolder& folder, std::string name, Clock& clock);

    // The lock, held until the descriptor goes; invalid with why in `error`.
    UniqueFd Take(std::string& error);

private:
    // What one look at the name came to: the lock taken, a look again at
    // once, a look again after a wait for the lock's holder or for whoever
    // removed or replaced the file looked at, or a failure said in the error.
    struct Pass {
        enum class Kind { Taken, Again, Wait, Changed, Failed };
        Kind kind;
        UniqueFd lock;
    };
    // Whether the file looked at is held here, open here but held by someone
    // else, open here but not lockable (lockError_ says why), or cannot be
    // opened here.
    enum class Hold { Held, HeldElsewhere, CannotLock, CannotOpen };

    Pass Look(std::string& error);
    // Puts a new lock in place of the file `seen` at the name.
    Pass Replace(const struct stat& seen, Hold hold, std::string& error);
    // Where names cannot be exchanged, a lock of another owner not held here
    // is waited for while its holder holds it, else refused.
    Pass NotHeld(const struct stat& seen, Hold hold, std::string& error) const;
    Pass Fail(std::string& error, const std::string& why) const;
    std::string Path() const { return folder_.PathOf(name_); }

    const StoreFolder& folder_;
    const std::string name_;
    Clock& clock_;
    // Whether the user's access to a lock of theirs was given back in this take.
    bool gaveAccess_ = false;
    // Whether the folder may exchange two names, as far as this take found.
    bool exchanges_ = true;
    // Why the last lock that could not be taken failed, other than being held.
    int lockError_ = 0;
};

}  // namespace platform
