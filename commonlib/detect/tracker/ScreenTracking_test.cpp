#include "commonlib/detect/tracker/ScreenTracking.h"

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include "testing/WaitUntil.h"

namespace touchlib {
namespace {

using namespace KX_MT_Service;

// Touches come from the device's read thread.
class SharedRecorder : public ITouchListener {
public:
    struct Entry {
        int type;
        BlobTouchEvent event;
    };
    void OnTouchDown(BlobTouchEvent event) override { Add(0, event); }
    void OnTouchUpdate(BlobTouchEvent event) override { Add(1, event); }
    void OnTouchUp(BlobTouchEvent event) override { Add(2, event); }
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_;
    }

private:
    void Add(int type, const BlobTouchEvent& event) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back({type, event});
    }
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

using testing_support::WaitUntil;

TEST(ScreenTracking, ASimulatedMovingTouchGoesDownMovesAndGoesUpUnderOneId) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    const char* const frame =
        "frame LED000000011 firmware=410 leds=96,54 size_mm=1040,585 axes=3,3 offset=2,3 rate=50\n"
        "touch LED000000011 start=200 end=1200 from=8000,12000 to=24000,20000 diameter_mm=12\n";
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(frame, scenario, error)) << error;
    SharedRecorder recorder;
    SimulatedHidSystem system(scenario, clock);
    std::unique_ptr<CCvScreen> screen;
    ScreenOptions options;
    ASSERT_EQ(OpenFirstCvScreen(system, screen, options, clock), kScreenOk);
    ASSERT_TRUE(WaitUntil([&] { return screen->IsConfigured(); }));
    InstallScreenTracking(*screen, &recorder, ParserScreenKeys{});
    std::atomic<int> tracked{0};
    screen->trackStage = [inner = screen->trackStage, &tracked](float frameInterval, bool releaseAll) {
        inner(frameInterval, releaseAll);
        ++tracked;
    };
    screen->StartScanning();
    const bool sawUp = WaitUntil([&] {
        // One frame period at a time, giving the read thread the frame.
        const int before = tracked.load();
        clock.AdvanceMs(20);
        for (int i = 0; i < 50 && tracked.load() == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const auto& e : recorder.Entries()) {
            if (e.type == 2) {
                return true;
            }
        }
        return false;
    });
    FreeCvScreen(screen);
    ASSERT_TRUE(sawUp);

    const std::vector<SharedRecorder::Entry> entries = recorder.Entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().type, 0);
    EXPECT_EQ(entries.back().type, 2);
    // The fake clock may still outrun a slow read thread, which then skips
    // frames, so the number of updates is only bounded from below.
    std::set<std::int32_t> ids;
    int updates = 0;
    float lastX = entries.front().event.x;
    for (const auto& e : entries) {
        ids.insert(e.event.id);
        if (e.type == 1) {
            ++updates;
            EXPECT_GE(e.event.x, lastX - 1);  // moving right
            lastX = e.event.x;
        }
    }
    EXPECT_EQ(ids, (std::set<std::int32_t>{0}));
    EXPECT_GE(updates, 5);
    EXPECT_GT(lastX, entries.front().event.x + 20);
}

}  // namespace
}  // namespace touchlib
