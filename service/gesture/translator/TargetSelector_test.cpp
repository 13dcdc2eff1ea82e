/*
 * Exercises TargetSelector with a fake window system and fake process control, using translators
 * that differ only by name and compare by pointer. The fixture's selector maps touches through a
 * full-HD geometry. Separate selectors are built where an empty table, an empty geometry, a fresh
 * name cache or a chosen service user is needed. The last test uses the real process table.
 */
#include "service/gesture/translator/TargetSelector.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/FakeProcessControl.h"
#include "platform/window/FakeWindowSystem.h"
#include "service/gesture/translator/testing/RecordingMessageSink.h"
#include "commonlib/text/StringHelpers.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

class NamedTranslator final : public GestureTranslator {
public:
    explicit NamedTranslator(std::string name) : name_(std::move(name)) {}
    void OnGesture(const GestureRecord&) override {}
    std::string Name() const override { return name_; }

private:
    std::string name_;
};

TranslatorPtr Make(const std::string& name) { return std::make_shared<NamedTranslator>(name); }

class TargetSelectorTest : public ::testing::Test {
protected:
    // The third link supplies the geometry. serviceUser keeps its default, the test process's
    // effective user.
    TargetSelectorTest() : selector_({&windows_, &processes_, [] { return gesture_test::FullHdArea(); }}) {}

    void AddWindow(platform::WindowId id, platform::ScreenRect rect, int pid, const std::string& cls = "",
                   const std::string& title = "") {
        platform::FakeWindowSystem::Window window;
        window.id = id;
        window.rect = rect;
        window.pid = pid;
        window.className = cls;
        window.title = title;
        windows_.windows.push_back(window);
    }

    platform::FakeWindowSystem windows_;
    platform::FakeProcessControl processes_;
    TargetSelector selector_;
    TranslatorPtr default_ = Make("default");
};

TEST_F(TargetSelectorTest, ScoresBindings) {
    const TranslatorPtr nameOnly = Make("name");
    const TranslatorPtr withDescription = Make("description");
    const TranslatorPtr withVersion = Make("version");
    selector_.BindApplication({"viewer.exe", "", "", "t"}, nameOnly, default_);
    selector_.BindApplication({"viewer.exe", "Photo", "", "t"}, withDescription, default_);
    // "viewer" equals "viewer.exe" by name. "Photo Viewer" contains "Photo", so the description
    // entry scores 4 against the name-only 2.
    EXPECT_EQ(selector_.FindAppTranslator("viewer", "Photo Viewer", ""), withDescription);
    // "Text" lacks "Photo", which rules out the description entry and leaves the name-only
    // binding.
    EXPECT_EQ(selector_.FindAppTranslator("VIEWER.EXE", "Text", ""), nameOnly);
    EXPECT_EQ(selector_.FindAppTranslator("other", "Photo", ""), nullptr);

    TargetSelector second({&windows_, &processes_, {}});
    second.BindApplication({"edit", "", "", "t"}, nameOnly, default_);
    second.BindApplication({"edit", "", "2.1", "t"}, withVersion, default_);
    // "2.1.7" starts with "2.1", giving 4. For "3.0" the versioned entry is skipped because "2.1"
    // is not contained.
    EXPECT_EQ(second.FindAppTranslator("edit", "", "2.1.7"), withVersion);
    EXPECT_EQ(second.FindAppTranslator("edit", "", "3.0"), nameOnly);
}

TEST_F(TargetSelectorTest, ChoosesByWindowUnderThePointThenForeground) {
    processes_.processes[40] = {"/usr/bin/paint"};
    processes_.processes[41] = {"/opt/tools/Editor"};
    AddWindow(1, {0, 0, 960, 1080}, 40);
    AddWindow(2, {960, 0, 960, 1080}, 41);
    windows_.foreground = 2;
    const TranslatorPtr paint = Make("paint");
    // A binding written with ".exe" matches the executable "paint".
    selector_.BindApplication({"paint.exe", "", "", "p"}, paint, default_);

    const Target left = selector_.FindTarget(100, 100);
    EXPECT_EQ(left.window, 1u);
    EXPECT_EQ(left.pid, 40);
    EXPECT_EQ(selector_.SelectTranslatorForProcess(left.pid, default_), paint);
    // 30000 in touch units maps into the right half, window 2 of pid 41, and "Editor" comes back
    // lowercased.
    EXPECT_EQ(selector_.QueryTargetApplication(30000, 100), "editor");
    EXPECT_EQ(selector_.SelectTranslatorForProcess(41, default_), default_);
    // The default was cached for pid 41 because its name is known and no binding matched.
    EXPECT_EQ(selector_.ProcessTranslator(41), default_);

    windows_.windows.erase(windows_.windows.begin());
    windows_.windows[0].rect = {5000, 0, 10, 10};
    // The remaining window no longer covers the point, so foreground window 2 supplies the target.
    EXPECT_EQ(selector_.FindTarget(100, 100).pid, 41);
    windows_.foreground = 0;
    const Target none = selector_.FindTarget(100, 100);
    EXPECT_EQ(none.window, 0u);
    EXPECT_EQ(none.pid, -1);
    // An unknown process is served by the default translator and not cached.
    EXPECT_EQ(selector_.SelectTranslatorForProcess(-1, default_), default_);
    EXPECT_EQ(selector_.ProcessTranslator(-1), nullptr);
}

TEST_F(TargetSelectorTest, MagnifierWindowWinsWhenItIsUnderThePoint) {
    processes_.processes[50] = {"/usr/bin/magnifier"};
    AddWindow(9, {0, 0, 400, 400}, 50, "KXTouchMagnifierWindow", "KXTouchMagnifier");
    AddWindow(1, {0, 0, 1920, 1080}, 40);
    EXPECT_EQ(selector_.FindTarget(100, 100).window, 9u);
    // This point maps outside the magnifier's 400-pixel square, so window 1 under it is taken.
    EXPECT_EQ(selector_.FindTarget(30000, 30000).window, 1u);
}

TEST_F(TargetSelectorTest, ViewerVariantsByMarkerFile) {
    testing_support::TempDir dir;
    const std::string folder = dir.str();
    std::ofstream(folder + "/Room_3d.dat") << "x";
    processes_.processes[60] = {folder + "/OrbViewer"};
    // "OrbViewer" equals the viewer name without regard to case, and "room*" matches "Room_3d.dat"
    // without regard to case.
    EXPECT_EQ(selector_.GetProcessName(60), "plotdesk_orbviewer");

    std::ofstream(folder + "/Engine.cgr") << "x";
    // A fresh selector is needed because the first caches pid 60's name. Engine.cgr comes first
    // among the markers, so it wins over the room file.
    TargetSelector fresh({&windows_, &processes_, {}});
    EXPECT_EQ(fresh.GetProcessName(60), "flowmotor_orbviewer");
    const TranslatorPtr viewer = Make("viewer");
    fresh.BindApplication({"flowmotor_orbviewer.exe", "", "", "v"}, viewer, default_);
    EXPECT_EQ(fresh.SelectTranslatorForProcess(60, default_), viewer);
    // A folder that cannot be listed matches no marker and gives "".
    EXPECT_EQ(fresh.ViewerVariantName("/nonexistent", 61), "");
}

TEST_F(TargetSelectorTest, PrunesEndedProcessesAtTheAdaptiveThreshold) {
    for (int pid = 1; pid <= 8; ++pid) {
        processes_.processes[pid] = {"/bin/p" + std::to_string(pid)};
        selector_.SetProcessTranslator(pid, default_);
    }
    EXPECT_EQ(selector_.ProcessTableSize(), 8u);
    processes_.processes.erase(3);
    processes_.processes[9] = {"/bin/p9"};
    // Size 8 reaches threshold 8: pruning drops pid 3, leaving 7, which resets the threshold to 8
    // before pid 9 is added.
    selector_.SetProcessTranslator(9, default_);
    // The ended process left; seven stay and the threshold returns to eight.
    EXPECT_EQ(selector_.ProcessTableSize(), 8u);
    EXPECT_EQ(selector_.ProcessTranslator(3), nullptr);
    EXPECT_EQ(selector_.PruneThreshold(), 8);
    processes_.processes[10] = {"/bin/p10"};
    // Size 8 reaches 8 again, but all processes run, so m = 8 ≥ 8 raises the threshold to 8 + 4.
    selector_.SetProcessTranslator(10, default_);
    // All eight run: the threshold grows by half.
    EXPECT_EQ(selector_.ProcessTableSize(), 9u);
    EXPECT_EQ(selector_.PruneThreshold(), 12);
}

TEST_F(TargetSelectorTest, AssignmentsAndForgetting) {
    const TranslatorPtr client = Make("client");
    const TranslatorPtr configured = Make("configured");
    selector_.BindApplication({"viewer", "", "", "c"}, configured, default_);
    // With no user given, the name's configured entry is taken over in place rather than a second
    // entry added.
    selector_.AssignAppTranslator("viewer.exe", client);
    selector_.SetProcessTranslator(88, client);
    ASSERT_EQ(selector_.Applications().size(), 1u);
    EXPECT_EQ(selector_.Applications()[0].translator, client);

    selector_.AssignAppTranslator("other", client);
    selector_.BindApplication({"third", "", "", "c"}, configured, default_);
    // Removes the "viewer" and "other" entries now holding client, and pid 88's assignment.
    selector_.ForgetTranslator(client);
    ASSERT_EQ(selector_.Applications().size(), 1u);
    EXPECT_EQ(selector_.Applications()[0].name, "third");
    EXPECT_EQ(selector_.ProcessTranslator(88), nullptr);

    // An unknown translator name keeps the binding with the fallback.
    selector_.BindApplication({"lost", "", "", "missing"}, nullptr, default_);
    // The binding holds the fallback, so lookups of "lost" still find a translator.
    EXPECT_EQ(selector_.FindAppTranslator("lost", "", ""), default_);
}

// Clients' bindings carry their user: each serves that user's processes only,
// checked when the translator is chosen, and never displaces a binding that
// serves other users. Users here are numbers of the fake processes.
TEST_F(TargetSelectorTest, AClientsBindingServesOnlyItsUsersProcesses) {
    constexpr uid_t kDesktop = 1000;
    constexpr uid_t kOther = 2000;
    constexpr uid_t kThird = 3000;
    // The fourth link sets the service's user to kDesktop.
    TargetSelector selector({&windows_, &processes_, {}, kDesktop});
    const TranslatorPtr configured = Make("configured");
    const TranslatorPtr other = Make("other's client");
    const TranslatorPtr own = Make("desktop user's client");
    processes_.processes[40] = {"/usr/bin/paint", true, kDesktop};
    processes_.processes[50] = {"/usr/bin/paint", true, kOther};
    processes_.processes[60] = {"/usr/bin/paint", true, kThird};
    processes_.processes[70] = {"/usr/bin/edit", true, kOther};
    selector.BindApplication({"paint", "", "", "c"}, configured, default_);
    selector.BindApplication({"edit", "", "", "c"}, configured, default_);
    // kOther may not take over the unrestricted paint binding, so a second paint entry restricted
    // to kOther is added.
    selector.AssignAppTranslator("paint.exe", other, kOther);
    selector.SetProcessTranslator(70, other, kOther);
    selector.SetProcessTranslator(-1, other, kOther);
    // The desktop user's client takes the configured binding over, as it always did.
    selector.AssignAppTranslator("edit", own, kDesktop);
    // Entries: paint configured, edit taken over by own for kDesktop, and paint for kOther.
    EXPECT_EQ(selector.Applications().size(), 3u);

    const struct {
        int pid;
        TranslatorPtr chosen;
    } cases[] = {
        {40, configured}, {50, other}, {60, configured}, {70, other},
        // No window: the desktop user's touches.
        {-1, default_},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selector.SelectTranslatorForProcess(c.pid, default_), c.chosen) << c.pid;
    }
    // Process 70 ended and its id went to a program of a third user.
    processes_.processes[70] = {"/usr/bin/edit", true, kThird};
    // The edit binding is restricted to kDesktop and cannot serve kThird, so the default is
    // cached.
    EXPECT_EQ(selector.SelectTranslatorForProcess(70, default_), default_);
    EXPECT_EQ(selector.ProcessTranslator(70), default_);
    // And to one of the desktop user, whose binding of the name serves it.
    processes_.processes[70] = {"/usr/bin/edit", true, kDesktop};
    selector.SetProcessTranslator(70, other, kOther);
    // The kOther assignment is rejected, and the edit binding restricted to kDesktop now serves
    // the process.
    EXPECT_EQ(selector.SelectTranslatorForProcess(70, default_), own);
    // Touches under no window are the desktop user's to bind.
    selector.SetProcessTranslator(-1, own, kDesktop);
    EXPECT_EQ(selector.SelectTranslatorForProcess(-1, default_), own);

    selector.ForgetBinding("paint", 50, other, kOther);
    // The kOther paint entry and pid 50's assignment are gone, so kOther's processes fall back to
    // the configured binding.
    EXPECT_EQ(selector.FindAppTranslator("paint", "", "", nullptr, ProcessUser::Of(kOther)), configured);
    EXPECT_EQ(selector.Applications().size(), 2u);
}

TEST(TargetSelectorProcTest, ReadsThisProcessName) {
    // No window system: targets resolve to pid -1. Geometry comes from GetScreenGeometry.
    TargetSelector selector({nullptr, &platform::SystemProcessControl(), {}});
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(length, 0);
    const std::string expected = ToLowerString(platform::ExeNameOfPath(std::string(path, length)));
    EXPECT_EQ(selector.GetProcessName(::getpid()), expected);
    // With no window system the pid is -1, whose name is never queried.
    EXPECT_EQ(selector.QueryTargetApplication(0, 0), "");
}

}  // namespace
}  // namespace KX_MT_Service
