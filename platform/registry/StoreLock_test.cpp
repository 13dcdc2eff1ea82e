#include "platform/registry/StoreLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "platform/files/UniqueFd.h"
#include "platform/registry/FakeStoreFolder.h"
#include "platform/registry/FileRegistryStore.h"
#include "testing/AsyncAsUser.h"
#include "testing/FileTree.h"
#include "testing/OpenAsUser.h"
#include "testing/OtherUsers.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace store_lock_test {
namespace {

using testing_support::AsyncAsUser;
using testing_support::WaitUntil;
using Step = FakeStoreFolder::Step;

constexpr RegistryHive kHive = RegistryHive::CurrentUser;
constexpr char kLockName[] = "registry.xml.lock";
// The store before each change: "before" = 1.
constexpr char kBefore[] =
    "<registry><key hive=\"CurrentUser\" path=\"k\"><value name=\"before\" type=\"dword\" data=\"1\"/></key>"
    "</registry>";

// How the store's folder behaves: as it is, or as another file system's.
enum class Fs { Real, NoExchange, FixedModes, SquashedOwners, NoExchangeNorLocks };

template <typename T>
bool Ready(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A settings store in a folder of its user's own, whose lock someone else
// left there or holds. Run as root, the store runs as another user, so that
// root's lock and a third user's can stand in its folder; otherwise as the
// test's user, and the cases that need other owners are left out.
class StoreLockTest : public ::testing::Test {
protected:
    StoreLockTest() {
        // The store's user reaches its folder through it.
        ::chmod(dir_.path().c_str(), 0711);
    }

    static uid_t StoreUser() {
        return testing_support::CanActAsOtherUser() ? testing_support::OtherUser(0) : ::geteuid();
    }
    static uid_t Another() {
        return testing_support::OtherUser(testing_support::CanActAsOtherUser() ? 1 : 0);
    }
    std::string Folder() const { return dir_.str() + "store"; }
    std::string Path() const { return Folder() + "/registry.xml"; }
    std::string LockPath() const { return Folder() + "/" + kLockName; }
    std::string Said(const std::string& why) const {
        return "the settings could not be saved to " + Path() + ": " + why;
    }

    static void Give(const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    // A fresh folder of `user`'s holding the store kBefore, and a lock of
    // `owner`'s with `mode`.
    void MakeStore(uid_t user, uid_t owner, mode_t mode) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directory(Folder());
        Give(Folder(), user, 0700);
        testing_support::WriteBytes(Path(), kBefore);
        Give(Path(), user, 0600);
        testing_support::WriteBytes(LockPath(), "");
        Give(LockPath(), owner, mode);
    }
    // Replaces the store with `content` as a program of `user`'s saves it.
    void SaveAs(uid_t user, const std::string& content) {
        const std::string copy = Folder() + "/theirs";
        testing_support::WriteBytes(copy, content);
        Give(copy, user, 0600);
        ASSERT_EQ(::rename(copy.c_str(), Path().c_str()), 0);
    }

    static StoreFolderView ViewOf(Fs fs) {
        if (fs == Fs::Real) return {};
        FakeStoreFolder::Behaviour behaviour;
        behaviour.exchanges = fs != Fs::NoExchange && fs != Fs::NoExchangeNorLocks;
        if (fs == Fs::NoExchangeNorLocks) behaviour.lockError = ENOLCK;
        if (fs == Fs::FixedModes) behaviour.mode = 0644;
        if (fs == Fs::SquashedOwners) behaviour.owner = Another();
        return ViewOf(behaviour);
    }
    static StoreFolderView ViewOf(FakeStoreFolder::Behaviour behaviour) {
        return [behaviour](ConfinedFolder folder) {
            return std::make_unique<FakeStoreFolder>(std::move(folder), behaviour);
        };
    }
    // A store of this process's user seeing its folder through `view`, its
    // failed saves kept in said_.
    std::unique_ptr<FileRegistryStore> Store(StoreFolderView view = {}) {
        auto store = std::make_unique<FileRegistryStore>(Path(), FileRegistryStore::Placement::AsNamed, clock_,
                                                         std::move(view));
        store->SetSaveFailureNotice([this](const std::string& line) { said_.push_back(line); });
        return store;
    }
    // `name` set to `value` by a store of the store's user that sees its
    // folder through `view`, on a thread of that user.
    std::future<bool> ChangeAsStoreUser(StoreFolderView view, const std::string& name, std::uint32_t value) {
        return AsyncAsUser(StoreUser(), [this, view = std::move(view), name, value] {
            return Store(view)->SetDword(kHive, "k", name, value);
        });
    }
    // The value `name` as a store of the store's user reads it.
    std::optional<std::uint32_t> ValueAsStoreUser(const std::string& name) {
        return AsyncAsUser(StoreUser(), [this, name] { return FileRegistryStore(Path()).GetDword(kHive, "k", name); })
            .get();
    }
    // The store's answer to a change; a change still waiting on the held
    // lock after a while gets the lock let go, so that the test ends.
    static bool Answer(std::future<bool>& saved, UniqueFd& held) {
        const bool answered = saved.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!answered) held.Reset();
        EXPECT_TRUE(answered) << "the change waits on the lock past its limit";
        return saved.get();
    }

    testing_support::TempDir dir_{testing_support::TempDir::Place::OthersMayPass};
    FakeClock clock_;
    std::vector<std::string> said_;
};

// Each lock a user may meet in their own store folder: replaced, waited for,
// or refused within the limit with its line, leaving the store whole.
TEST_F(StoreLockTest, ALockInTheUsersFolderIsReplacedWaitedOutOrRefusedWithinTheLimit) {
    enum class Owner { Root, User, Another };
    enum class Holder { None, UsersProgram, AnotherUser };
    enum class Outcome {
        Replaced,     // kept at once under a new lock of the user's alone
        KeptInPlace,  // kept at once under the same lock, now the user's alone
        WaitedOut,    // kept once the holder, which saved meanwhile, let go
        Refused,      // not kept, with its line
    };
    const std::string lock = LockPath();
    const std::string busy = "the store is busy: another program held " + lock + " for 1 s";
    const std::string cannotExchange = " and cannot be replaced here: the file system cannot exchange two names, "
                                       "and the lock cannot be opened to hold it while it is replaced";
    const struct {
        const char* name;
        bool needsRoot;
        Owner owner;
        mode_t mode;
        Holder holder;
        Fs fs;
        Outcome outcome;
        std::string why;  // of a refusal
    } cases[] = {
        {"root's 0644, as a run of the tool with sudo leaves it", true, Owner::Root, 0644, Holder::None, Fs::Real,
         Outcome::Replaced, ""},
        {"another user's 0600", true, Owner::Another, 0600, Holder::None, Fs::Real, Outcome::Replaced, ""},
        {"another user's 0644, held open by them", true, Owner::Another, 0644, Holder::AnotherUser, Fs::Real,
         Outcome::Replaced, ""},
        {"the user's own 0640, held by a program of the user's that saves meanwhile", false, Owner::User, 0640,
         Holder::UsersProgram, Fs::Real, Outcome::WaitedOut, ""},
        {"the user's own 0640, held by a program of the user's past the limit", false, Owner::User, 0640,
         Holder::UsersProgram, Fs::Real, Outcome::Refused, busy},
        {"the user's own, closed to the user", false, Owner::User, 0000, Holder::None, Fs::Real,
         Outcome::KeptInPlace, ""},
        {"a folder whose modes cannot change (vfat with an fmask)", false, Owner::User, 0600, Holder::None,
         Fs::FixedModes, Outcome::Refused,
         lock + " cannot be made private here: a file made here has mode 0644, not 0600"},
        {"a folder whose owners are squashed (NFS)", false, Owner::User, 0600, Holder::None, Fs::SquashedOwners,
         Outcome::Refused,
         lock + " cannot be made private here: a file made here belongs to uid " + std::to_string(Another()) +
             ", not to uid " + std::to_string(StoreUser())},
        {"no exchange: the user's own 0640", false, Owner::User, 0640, Holder::None, Fs::NoExchange,
         Outcome::Replaced, ""},
        {"no exchange: root's 0644", true, Owner::Root, 0644, Holder::None, Fs::NoExchange, Outcome::Replaced, ""},
        {"no exchange: another user's 0600", true, Owner::Another, 0600, Holder::None, Fs::NoExchange,
         Outcome::Refused, lock + " belongs to uid " + std::to_string(Another()) + cannotExchange},
        {"no exchange: another user's 0644, held by them", true, Owner::Another, 0644, Holder::AnotherUser,
         Fs::NoExchange, Outcome::Refused, busy},
        {"no exchange nor locks (NFS without its lock manager): another user's 0644", true, Owner::Another, 0644,
         Holder::None, Fs::NoExchangeNorLocks, Outcome::Refused,
         lock + " belongs to uid " + std::to_string(Another()) +
             " and cannot be replaced here: the file system cannot exchange two names, and the lock cannot be "
             "locked here (No locks available) to hold it while it is replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !testing_support::CanActAsOtherUser()) continue;
        const uid_t owner = c.owner == Owner::Root ? 0 : c.owner == Owner::User ? StoreUser() : Another();
        MakeStore(StoreUser(), owner, c.mode);
        said_.clear();
        clock_.SetAutoAdvance(c.outcome != Outcome::WaitedOut);
        UniqueFd held;
        if (c.holder != Holder::None) {
            // Another user opened it while they could still reach it.
            ::chmod(Folder().c_str(), 0711);
            held = testing_support::OpenAsUser(lock, O_RDONLY,
                                               c.holder == Holder::UsersProgram ? StoreUser() : Another());
            ::chmod(Folder().c_str(), 0700);
            ASSERT_TRUE(held.Valid());
            ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
        }
        const ino_t theirs = InodeOf(lock);

        const std::uint64_t start = clock_.NowMs();
        std::future<bool> saved = ChangeAsStoreUser(ViewOf(c.fs), "after", 2);
        if (c.outcome == Outcome::WaitedOut) {
            EXPECT_TRUE(WaitUntil([&] { return clock_.Sleepers() == 1 || Ready(saved); }));
            EXPECT_FALSE(Ready(saved)) << "a lock that a program of the user's holds is waited for";
            // That program saves while the change waits, then lets go.
            SaveAs(StoreUser(), "<registry><key hive=\"CurrentUser\" path=\"k\"><value name=\"before\" "
                                "type=\"dword\" data=\"1\"/><value name=\"theirs\" type=\"dword\" data=\"3\"/>"
                                "</key></registry>");
            held.Reset();
            clock_.AdvanceMs(FileRegistryStore::kLockPollMs);
        }
        const bool kept = Answer(saved, held);
        const std::uint64_t waited = clock_.NowMs() - start;

        EXPECT_EQ(testing_support::FolderNames(Folder()), (std::vector<std::string>{"registry.xml", kLockName}));
        struct stat now {};
        ASSERT_EQ(::stat(lock.c_str(), &now), 0);
        if (c.outcome == Outcome::Refused) {
            EXPECT_FALSE(kept);
            EXPECT_EQ(said_, std::vector<std::string>{Said(c.why)});
            EXPECT_LE(waited, FileRegistryStore::kLockLimitMs + FileRegistryStore::kLockPollMs);
            if (c.why == busy) {
                EXPECT_GE(waited, FileRegistryStore::kLockLimitMs);
            } else {
                EXPECT_EQ(waited, 0u) << "nothing is waited for";
            }
            EXPECT_EQ(testing_support::ReadBytes(Path()), kBefore) << "the store is whole";
            EXPECT_EQ(now.st_ino, theirs);
            EXPECT_EQ(now.st_uid, owner);
            EXPECT_EQ(now.st_mode & 07777, c.mode);
            EXPECT_FALSE(ValueAsStoreUser("after"));
            continue;
        }
        EXPECT_TRUE(kept);
        EXPECT_EQ(said_, std::vector<std::string>{});
        EXPECT_EQ(ValueAsStoreUser("before"), 1u);
        EXPECT_EQ(ValueAsStoreUser("after"), 2u);
        EXPECT_EQ(now.st_uid, StoreUser());
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        if (c.outcome == Outcome::WaitedOut) {
            EXPECT_GE(waited, FileRegistryStore::kLockPollMs);
            EXPECT_EQ(ValueAsStoreUser("theirs"), 3u) << "the holder's save is kept too";
            continue;
        }
        EXPECT_EQ(waited, 0u) << "nothing is waited for";
        if (c.outcome == Outcome::KeptInPlace) {
            EXPECT_EQ(now.st_ino, theirs);
            continue;
        }
        EXPECT_NE(now.st_ino, theirs);
        if (held.Valid()) {
            struct stat old {};
            ASSERT_EQ(::fstat(held.Get(), &old), 0);
            EXPECT_EQ(old.st_nlink, 0u) << "their descriptor locks a file that has no name";
        }
    }
}

// A lock that cannot be made, in a folder of the user's that the user made
// read-only, fails the change with the reason the first open met.
TEST_F(StoreLockTest, ALockThatCannotBeMadeSaysWhy) {
    MakeStore(StoreUser(), StoreUser(), 0600);
    ASSERT_TRUE(std::filesystem::remove(LockPath()));
    Give(Folder(), StoreUser(), 0500);
    clock_.SetAutoAdvance(true);
    const std::uint64_t start = clock_.NowMs();
    EXPECT_FALSE(ChangeAsStoreUser({}, "after", 2).get());
    EXPECT_EQ(clock_.NowMs(), start) << "nothing is waited for";
    EXPECT_EQ(said_, std::vector<std::string>{Said("cannot open " + LockPath() + ": Permission denied")});
    EXPECT_EQ(testing_support::ReadBytes(Path()), kBefore);
    EXPECT_EQ(testing_support::FolderNames(Folder()), std::vector<std::string>{"registry.xml"});
    Give(Folder(), StoreUser(), 0700);
}

// A read on another thread while a change waits for a held lock answers at
// once, with what the store holds; the change goes on waiting.
TEST_F(StoreLockTest, AReadWhileAChangeWaitsForTheLockAnswersAtOnce) {
    MakeStore(::geteuid(), ::geteuid(), 0600);
    const std::unique_ptr<FileRegistryStore> store = Store();
    UniqueFd held(::open(LockPath().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
    std::future<bool> saved =
        std::async(std::launch::async, [&store] { return store->SetDword(kHive, "k", "after", 2); });
    ASSERT_TRUE(WaitUntil([&] { return clock_.Sleepers() == 1; })) << "the change waits on the store's clock";

    std::future<std::optional<std::uint32_t>> read =
        std::async(std::launch::async, [&store] { return store->GetDword(kHive, "k", "before"); });
    const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the read waits behind the change";
    EXPECT_FALSE(Ready(saved)) << "the change waits until the clock moves";
    held.Reset();
    clock_.AdvanceMs(FileRegistryStore::kLockPollMs);
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(read.get(), 1u);
    EXPECT_EQ(store->GetDword(kHive, "k", "after"), 2u);
    EXPECT_EQ(said_, std::vector<std::string>{});
}

// Two programs of the user's change the store at once where the file system
// cannot exchange two names, and meet a lock open to the group that no one
// holds. The first replaces it while holding it; the second, which started
// while the first was about to rename, must not hold a lock meanwhile, and
// takes the new lock once the first let go: both values are kept.
TEST_F(StoreLockTest, TwoSaversOfTheUsersNeverBothHoldTheLockWhereNamesCannotBeExchanged) {
    MakeStore(::geteuid(), ::geteuid(), 0640);
    std::promise<void> firstAtRename;
    std::promise<void> letFirstGo;
    std::shared_future<void> firstMayGo = letFirstGo.get_future().share();
    std::atomic<bool> firstStopped{false};
    FakeStoreFolder::Behaviour first;
    first.exchanges = false;
    first.before = [&](Step step, std::string_view name) {
        if (step == Step::Rename && name == kLockName && !firstStopped.exchange(true)) {
            firstAtRename.set_value();
            firstMayGo.wait();
        }
    };
    std::atomic<bool> secondAtWrite{false};
    std::promise<void> letSecondGo;
    std::shared_future<void> secondMayGo = letSecondGo.get_future().share();
    FakeStoreFolder::Behaviour second;
    second.exchanges = false;
    second.before = [&](Step step, std::string_view) {
        if (step != Step::Write) return;
        secondAtWrite = true;
        secondMayGo.wait();
    };
    const std::unique_ptr<FileRegistryStore> firstStore = Store(ViewOf(first));
    const std::unique_ptr<FileRegistryStore> secondStore = Store(ViewOf(second));
    std::future<void> firstThere = firstAtRename.get_future();

    std::future<bool> firstSaved =
        std::async(std::launch::async, [&] { return firstStore->SetDword(kHive, "k", "first", 1); });
    const bool there = firstThere.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(there) << "the first replaces the lock";
    std::future<bool> secondSaved =
        std::async(std::launch::async, [&] { return secondStore->SetDword(kHive, "k", "second", 2); });
    EXPECT_TRUE(WaitUntil([&] { return clock_.Sleepers() == 1 || secondAtWrite; }));
    EXPECT_FALSE(secondAtWrite) << "the second holds a lock while the first does";
    letFirstGo.set_value();
    EXPECT_TRUE(firstSaved.get());
    letSecondGo.set_value();
    EXPECT_TRUE(WaitUntil([&] {
        if (clock_.Sleepers() > 0) clock_.AdvanceMs(FileRegistryStore::kLockPollMs);
        return Ready(secondSaved);
    }));
    EXPECT_TRUE(secondSaved.get());
    EXPECT_EQ(said_, std::vector<std::string>{});
    const FileRegistryStore after(Path());
    EXPECT_EQ(after.GetDword(kHive, "k", "first"), 1u);
    EXPECT_EQ(after.GetDword(kHive, "k", "second"), 2u);
    EXPECT_EQ(after.GetDword(kHive, "k", "before"), 1u);
    EXPECT_EQ(testing_support::PermissionBits(LockPath()), 0600u);
}

// Replaced by someone else between the look and the exchange: the lock that
// came out is theirs, so it goes back, and the change waits for it as for
// any lock a program of the user's holds.
TEST_F(StoreLockTest, ALockSomeoneElseReplacedFirstIsPutBack) {
    MakeStore(::geteuid(), ::geteuid(), 0640);
    clock_.SetAutoAdvance(true);
    UniqueFd theirs;
    FakeStoreFolder::Behaviour behaviour;
    behaviour.before = [&](Step step, std::string_view) {
        if (step != Step::Exchange || theirs.Valid()) return;
        const std::string made = Folder() + "/made";
        testing_support::WriteBytes(made, "theirs");
        ::chmod(made.c_str(), 0600);
        theirs.Reset(::open(made.c_str(), O_RDONLY | O_CLOEXEC));
        ::flock(theirs.Get(), LOCK_EX | LOCK_NB);
        ::rename(made.c_str(), LockPath().c_str());
    };
    const std::unique_ptr<FileRegistryStore> store = Store(ViewOf(behaviour));
    std::future<bool> saved =
        std::async(std::launch::async, [&store] { return store->SetDword(kHive, "k", "after", 2); });
    EXPECT_FALSE(Answer(saved, theirs));
    EXPECT_EQ(said_, std::vector<std::string>{
                         Said("the store is busy: another program held " + LockPath() + " for 1 s")});
    EXPECT_EQ(testing_support::ReadBytes(LockPath()), "theirs");
    struct stat kept {};
    ASSERT_EQ(::fstat(theirs.Get(), &kept), 0);
    EXPECT_EQ(kept.st_nlink, 1u) << "theirs keeps its name";
    EXPECT_EQ(testing_support::FolderNames(Folder()), (std::vector<std::string>{"registry.xml", kLockName}));
    EXPECT_EQ(testing_support::ReadBytes(Path()), kBefore);
}

// Someone removes the lock's name at every look, just after the look has taken
// it: the change looks again no more often than it would at a held lock, and
// says what happened, not that the lock was held.
TEST_F(StoreLockTest, ALockRemovedAtEveryLookIsLookedAtEveryPollAndSaidSo) {
    MakeStore(::geteuid(), ::geteuid(), 0600);
    clock_.SetAutoAdvance(true);
    // Ends a change that would look without end, so that the test ends.
    constexpr int kLooksAtMost = 1000;
    int looks = 0;
    FakeStoreFolder::Behaviour behaviour;
    behaviour.before = [&](Step step, std::string_view name) {
        if (step == Step::Look && name == kLockName && ++looks < kLooksAtMost) ::unlink(LockPath().c_str());
    };
    const std::uint64_t start = clock_.NowMs();
    EXPECT_FALSE(Store(ViewOf(behaviour))->SetDword(kHive, "k", "after", 2));
    EXPECT_LE(looks, static_cast<int>(FileRegistryStore::kLockLimitMs / FileRegistryStore::kLockPollMs) + 1);
    EXPECT_GE(clock_.NowMs() - start, FileRegistryStore::kLockLimitMs);
    EXPECT_EQ(said_, std::vector<std::string>{
                         Said("another program kept removing or replacing " + LockPath() + " for 1 s")});
    EXPECT_EQ(testing_support::ReadBytes(Path()), kBefore);
}

// A lock let go within the limit is taken: the change waits for it, and no more.
TEST_F(StoreLockTest, ALockLetGoWithinTheLimitIsTakenAndTheChangeKept) {
    MakeStore(::geteuid(), ::geteuid(), 0600);
    const std::unique_ptr<FileRegistryStore> store = Store();
    UniqueFd held(::open(LockPath().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
    std::future<bool> saved =
        std::async(std::launch::async, [&store] { return store->SetDword(kHive, "k", "v", 1); });
    EXPECT_TRUE(WaitUntil([&] { return clock_.Sleepers() == 1; })) << "waits on the store's clock";
    EXPECT_FALSE(Ready(saved)) << "the held lock is waited for";
    held.Reset();
    clock_.AdvanceMs(FileRegistryStore::kLockPollMs);
    EXPECT_TRUE(Answer(saved, held));
    EXPECT_EQ(said_, std::vector<std::string>{});
    EXPECT_EQ(FileRegistryStore(Path()).GetDword(kHive, "k", "v"), 1u);
}

}  // namespace
}  // namespace store_lock_test
}  // namespace platform
