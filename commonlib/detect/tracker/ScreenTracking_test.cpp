/*
 * Tests the screen tracker end to end on a simulated device. The first test scans with a moving
 * simulated touch and checks that the recorded down, update and up events share one id and move
 * right. The second drives FindBlobs directly with hand-made beam, coverage and frog images. It
 * checks that the frog difference search restores a blob the mask lost, and that the search is
 * skipped when the blob count did not drop.
 */
#include "commonlib/detect/tracker/ScreenTracking.h"

#include "commonlib/detect/beam/BeamDrawing.h"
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
    // `type` is 0 for down, 1 for update and 2 for up.
    struct Entry {
        int type;
        BlobTouchEvent event;
    };
    void OnTouchDown(BlobTouchEvent event) override { Add(0, event); }
    void OnTouchUpdate(BlobTouchEvent event) override { Add(1, event); }
    void OnTouchUp(BlobTouchEvent event) override { Add(2, event); }
    // Returns a copy taken under the lock, so the test thread can iterate while the read thread
    // keeps adding entries.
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
    // Points the program folder at a fresh temporary directory for this test.
    platform::OverrideProgramFolder(folder.str() + "/");
    platform::FakeClock clock;
    // With auto advance, the fake clock moves on its own as well as through AdvanceMs.
    clock.SetAutoAdvance(true);
    // One device at 50 frames per second, and one touch that moves from x 8000 to 24000 between
    // times 200 and 1200.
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
    // The returned pointer is dropped; the screen's track stage keeps the tracker.
    InstallScreenTracking(*screen, &recorder, ParserScreenKeys{});
    std::atomic<int> tracked{0};
    // Wraps the installed stage, captured by value, to count the frames it handles.
    screen->trackStage = [inner = screen->trackStage, &tracked](float frameInterval, bool releaseAll, bool track) {
        const bool blobs = inner(frameInterval, releaseAll, track);
        ++tracked;
        return blobs;
    };
    screen->StartScanning();
    const bool sawUp = WaitUntil([&] {
        // One frame period at a time, giving the read thread the frame.
        const int before = tracked.load();
        // 20 ms is one frame period at rate=50.
        clock.AdvanceMs(20);
        // Waits up to about 50 ms for the read thread to handle the frame before checking for an
        // up event.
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
    // Freed before the assert, so a failed wait does not return with the screen still scanning.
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
            // Allows one unit of backward jitter between updates.
            EXPECT_GE(e.event.x, lastX - 1);  // moving right
            lastX = e.event.x;
        }
    }
    // Every event of the single touch carries id 0.
    EXPECT_EQ(ids, (std::set<std::int32_t>{0}));
    EXPECT_GE(updates, 5);
    // The touch must have travelled more than 20 units right from where it went down.
    EXPECT_GT(lastX, entries.front().event.x + 20);
}

TEST(ScreenTracking, FrogCaptureFindsTheTouchTheMaskLost) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("frame LED000000012 firmware=410 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 "
                              "rate=50\n",
                              scenario, error))
        << error;
    SimulatedHidSystem system(scenario, clock);
    std::unique_ptr<CCvScreen> screen;
    ScreenOptions options;
    ASSERT_EQ(OpenFirstCvScreen(system, screen, options, clock), kScreenOk);
    ASSERT_TRUE(WaitUntil([&] { return screen->IsConfigured(); }));
    // Not scanning: the test owns the frame stages.
    screen->SelectFrameStrategies(false, true);
    SharedRecorder recorder;
    auto tracking = InstallScreenTracking(*screen, &recorder, ParserScreenKeys{});

    // The previous frame kept two blobs; this mask holds one of them.
    CBlobTracker& tracker = tracking->Tracker();
    // Two blobs before ResetFrame make the previous frame's blob count 2.
    tracker.Frame().blobs.resize(2);
    tracker.ResetFrame();
    BeamTables& t = screen->Tables();
    // Two 8 by 8 cells on the same rows, far apart in x.
    const cv::Rect kept(40, 40, 8, 8);
    const cv::Rect lost(200, 40, 8, 8);
    t.beamImage.setTo(0);
    // Only the kept cell is in the beam image, so the mask finds one blob.
    t.beamImage(kept).setTo(kTouchMaskValue);
    t.coverageImage.setTo(0);
    // Both cells get coverage, so the difference search can see both.
    t.coverageImage(kept).setTo(0x40);
    t.coverageImage(lost).setTo(0x40);
    t.frogPreviousImage.setTo(0);
    t.frogCurrentImage.setTo(0);
    // The previous frog image is all zero, so the current one differs from it at both cells.
    t.frogCurrentImage(kept).setTo(10);
    t.frogCurrentImage(lost).setTo(10);
    cv::Mat mask;
    // Builds the mask the same way MakeMask does for a whole image.
    cv::compare(t.beamImage, kTouchMaskValue, mask, cv::CMP_EQ);

    const std::vector<CBlob> blobs = tracking->FindBlobs(mask);
    ASSERT_EQ(blobs.size(), 2u);
    // The lost cell spans x 200 to 207, so its centre is near 203.5; y is likewise near 43.5.
    EXPECT_NEAR(blobs[1].centerX, lost.x + 3.5, 1);
    EXPECT_NEAR(blobs[1].centerY, lost.y + 3.5, 1);
    // The search ran, so the previous frog image now equals the current one.
    EXPECT_EQ(cv::countNonZero(t.frogPreviousImage != t.frogCurrentImage), 0);

    // With as many blobs as before, the difference is not searched.
    tracker.Frame().blobs.resize(1);
    tracker.ResetFrame();
    t.frogPreviousImage.setTo(0);
    EXPECT_EQ(tracking->FindBlobs(mask).size(), 1u);
    FreeCvScreen(screen);
}

}  // namespace
}  // namespace touchlib
