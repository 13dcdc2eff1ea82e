/*
 * Drives CBlobTracker through whole frames of synthetic blobs and checks the touch events it sends
 * to a listener. A RecordingListener collects every down, update and up. Each frame runs
 * ResetFrame, RunBlobStages, Track and Dispatch in that order, then drains the listener, so each
 * frame's events are checked on their own. The tests cover down and up waiting, id reuse and the
 * 128-id limit, and id stability for moving and crossing fingers under each tracking algorithm.
 * They also cover contour measurement from drawn images, the accept and exclusion filters, the
 * event's extra field, and a checkerboard frame holding thousands of blobs.
 */
#include "commonlib/detect/tracker/CBlobTracker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>

namespace touchlib {
namespace {

using KX_MT_Service::TrackerSettings;

// Tags which listener callback produced a recorded event.
enum EventType { kDown, kUpdate, kUp };

struct Recorded {
    EventType type;
    BlobTouchEvent event;
};

// Appends each callback's event together with its kind, so tests can check both the count and the
// kind of what one frame sent.
class RecordingListener : public ITouchListener {
public:
    void OnTouchDown(BlobTouchEvent event) override { events.push_back({kDown, event}); }
    void OnTouchUpdate(BlobTouchEvent event) override { events.push_back({kUpdate, event}); }
    void OnTouchUp(BlobTouchEvent event) override { events.push_back({kUp, event}); }

    // Swaps the buffer out rather than copying it, which leaves events empty so the next frame
    // starts with no leftover records.
    std::vector<Recorded> Take() {
        std::vector<Recorded> taken;
        taken.swap(events);
        return taken;
    }
    std::vector<Recorded> events;
};

// Builds a blob centred at (x, y) with a 6 by 6 box and area 36; later tests rely on these
// numbers, for example event.width 6 in the TouchEvent test.
CBlob BlobAt(float x, float y) {
    CBlob blob;
    blob.centerX = x;
    blob.centerY = y;
    blob.boxLeft = x - 3;
    blob.boxRight = x + 3;
    blob.boxTop = y - 3;
    blob.boxBottom = y + 3;
    blob.area = 36;
    return blob;
}

class TrackerFrames : public ::testing::Test {
protected:
    // Sets the algorithm, partial_down_wait_count and the up wait, turns confirmation off so every
    // blob goes on to tracking, and registers the listener; call it once per test before the first
    // Frame.
    void Configure(std::int32_t downWait, std::int32_t upWait, std::int32_t algorithm = KX_MT_Service::kTrackKm) {
        TrackerSettings settings;
        settings.algorithm = algorithm;
        settings.partial_down_wait_count = downWait;
        tracker_.SetTrackerSettings(settings);
        tracker_.upWaitFrameCount = upWait;
        tracker_.SetConfirmAlgorithm(kConfirmAlgorithmNone, {}, {});
        tracker_.AddListener(&listener_);
    }

    // Runs one full tracker cycle; ResetFrame comes first to start a fresh frame, and Take returns
    // only the events this frame dispatched.
    std::vector<Recorded> Frame(const std::vector<CBlob>& blobs) {
        tracker_.ResetFrame();
        tracker_.RunBlobStages(blobs, 0, {}, {});
        tracker_.Track(1);
        tracker_.Dispatch();
        return listener_.Take();
    }

    RecordingListener listener_;
    CBlobTracker tracker_;
};

TEST_F(TrackerFrames, DownWaitOneReportsDownInTheSecondFrame) {
    // With a down wait of 1 the first sighting is held back silently; the down comes in the second
    // frame at the new position, and its dx is the move since the first sighting, 52 - 50 = 2.
    Configure(1, 0);
    EXPECT_TRUE(Frame({BlobAt(50, 50)}).empty());
    auto events = Frame({BlobAt(52, 50)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kDown);
    EXPECT_EQ(events[0].event.id, 0);
    EXPECT_FLOAT_EQ(events[0].event.x, 52);
    EXPECT_FLOAT_EQ(events[0].event.dx, 2);
    // Updates carry the step from the previous frame: (55, 51) minus (52, 50) gives dx 3 and dy 1.
    events = Frame({BlobAt(55, 51)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kUpdate);
    EXPECT_FLOAT_EQ(events[0].event.dx, 3);
    EXPECT_FLOAT_EQ(events[0].event.dy, 1);
    // The up wait is 0, so the first empty frame sends the up for id 0.
    events = Frame({});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kUp);
    EXPECT_EQ(events[0].event.id, 0);
}

TEST_F(TrackerFrames, DownWaitZeroOrSkipReportsDownAtOnce) {
    Configure(0, 0);
    auto events = Frame({BlobAt(50, 50)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kDown);
    EXPECT_FLOAT_EQ(events[0].event.dx, 0);

    // A second tracker checks that skipDownWait overrides a wait of 3 and reports the down in the
    // very first frame.
    RecordingListener listener;
    CBlobTracker skipping;
    TrackerSettings settings;
    settings.partial_down_wait_count = 3;
    skipping.SetTrackerSettings(settings);
    skipping.skipDownWait = true;
    skipping.AddListener(&listener);
    skipping.RunBlobStages({BlobAt(10, 10)}, 0, {}, {});
    skipping.Track(1);
    skipping.Dispatch();
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].type, kDown);
}

TEST_F(TrackerFrames, FingerGoneBeforeItsDownIsSilentAndFreesItsId) {
    // A wait of 2 means the down comes on the third frame of sightings; the finger at (50, 50)
    // vanishes after only one.
    Configure(2, 0);
    EXPECT_TRUE(Frame({BlobAt(50, 50)}).empty());
    EXPECT_TRUE(Frame({}).empty());
    // The new finger is far away, so it cannot be matched to the old one; its down in the third
    // frame carries id 0, which shows the vanished pending finger gave its id back without sending
    // an up.
    Frame({BlobAt(200, 200)});
    Frame({BlobAt(200, 200)});
    const auto events = Frame({BlobAt(200, 200)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kDown);
    EXPECT_EQ(events[0].event.id, 0);
}

TEST_F(TrackerFrames, UpWaitHoldsALostFingerAtItsLastPosition) {
    // With an up wait of 2, a lost finger is reported as updates at its last position, (51, 50),
    // for two empty frames, goes up in the third, and is never reported again.
    Configure(0, 2);
    Frame({BlobAt(50, 50)});
    Frame({BlobAt(51, 50)});
    for (int k = 0; k < 2; ++k) {
        const auto events = Frame({});
        ASSERT_EQ(events.size(), 1u) << k;
        EXPECT_EQ(events[0].type, kUpdate);
        EXPECT_FLOAT_EQ(events[0].event.x, 51);
    }
    const auto events = Frame({});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kUp);
    EXPECT_TRUE(Frame({}).empty());
}

TEST_F(TrackerFrames, LostFingerMatchedAgainKeepsItsId) {
    Configure(0, 2);
    // The finger at (300, 300) takes id 0 first, so the finger at (50, 50) gets id 1 in the next
    // frame.
    Frame({BlobAt(300, 300)});
    Frame({BlobAt(50, 50), BlobAt(300, 300)});
    Frame({BlobAt(300, 300)});  // the finger at 50 is lost
    // The lost finger reappears two pixels away within the up wait, so it is matched again: both
    // fingers get updates, with no down or up, and the map by id shows ids 0 and 1 unchanged.
    const auto events = Frame({BlobAt(52, 50), BlobAt(300, 300)});
    ASSERT_EQ(events.size(), 2u);
    std::map<std::int32_t, EventType> byId;
    for (const Recorded& r : events) {
        byId[r.event.id] = r.type;
    }
    EXPECT_EQ(byId.at(0), kUpdate);
    EXPECT_EQ(byId.at(1), kUpdate);
}

TEST_F(TrackerFrames, ReleaseAllSendsEveryUpAtOnce) {
    Configure(0, 5);
    Frame({BlobAt(50, 50), BlobAt(300, 300)});
    // releaseAll ends both fingers in this one frame, even though the up wait of 5 would otherwise
    // hold them back.
    tracker_.releaseAll = true;
    const auto events = Frame({});
    tracker_.releaseAll = false;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kUp);
    EXPECT_EQ(events[1].type, kUp);
}

TEST_F(TrackerFrames, IdsAreTheLowestFreeAndStopAt128) {
    Configure(0, 0);
    // Ids are looked up by x position, so the test does not depend on the order of events within
    // one frame.
    auto events = Frame({BlobAt(100, 100), BlobAt(300, 100), BlobAt(500, 100)});
    ASSERT_EQ(events.size(), 3u);
    std::map<float, std::int32_t> idAtX;
    for (const Recorded& r : events) {
        idAtX[r.event.x] = r.event.id;
    }
    EXPECT_EQ((std::vector<std::int32_t>{idAtX[100], idAtX[300], idAtX[500]}),
              (std::vector<std::int32_t>{0, 1, 2}));
    // Dropping the finger at 300 frees its id, 1, through an up, since the up wait is 0; the new
    // finger at (900, 900) must then take that lowest free id rather than 3.
    Frame({BlobAt(100, 100), BlobAt(500, 100)});
    events = Frame({BlobAt(100, 100), BlobAt(500, 100), BlobAt(900, 900)});
    bool sawNew = false;
    for (const Recorded& r : events) {
        if (r.type == kDown) {
            EXPECT_EQ(r.event.id, idAtX[300]);
            sawNew = true;
        }
    }
    EXPECT_TRUE(sawNew);
}

TEST(TrackerIds, A129thFingerIsDroppedWithoutAnEvent) {
    RecordingListener listener;
    CBlobTracker tracker;
    TrackerSettings settings;
    settings.partial_down_wait_count = 0;
    tracker.SetTrackerSettings(settings);
    tracker.SetConfirmAlgorithm(kConfirmAlgorithmNone, {}, {});
    tracker.AddListener(&listener);
    std::vector<CBlob> blobs;
    // 128 blobs on a 16 by 8 grid, 20 pixels apart, fill every id from 0 to 127.
    for (int i = 0; i < 128; ++i) {
        blobs.push_back(BlobAt(static_cast<float>(20 * (i % 16)), static_cast<float>(20 * (i / 16))));
    }
    tracker.RunBlobStages(blobs, 0, {}, {});
    tracker.Track(1);
    tracker.Dispatch();
    EXPECT_EQ(listener.Take().size(), 128u);

    // Two fingers lifted and three new ones: the 129th gets no id and stays silent.
    blobs.erase(blobs.begin(), blobs.begin() + 2);
    for (int i = 0; i < 3; ++i) {
        blobs.push_back(BlobAt(1000.0f + 50.0f * static_cast<float>(i), 1000));
    }
    tracker.ResetFrame();
    tracker.RunBlobStages(blobs, 0, {}, {});
    tracker.Track(1);
    tracker.Dispatch();
    int downs = 0;
    int ups = 0;
    for (const Recorded& r : listener.Take()) {
        EXPECT_GE(r.event.id, 0);
        EXPECT_LT(r.event.id, kMaxTouchIds);
        downs += r.type == kDown;
        ups += r.type == kUp;
    }
    // The lifted fingers' ids are given back only after the new fingers asked
    // for theirs, so none of the three gets one in this frame.
    EXPECT_EQ(ups, 2);
    EXPECT_EQ(downs, 0);
    // No finger kept in the current list may hold an id at or past kMaxTouchIds.
    for (const CFinger& f : tracker.Frame().current) {
        EXPECT_LT(f.id, kMaxTouchIds);
    }
    // The dropped fingers stay silent while their blobs go on.
    tracker.ResetFrame();
    tracker.RunBlobStages(blobs, 0, {}, {});
    tracker.Track(1);
    tracker.Dispatch();
    const std::vector<Recorded> next = listener.Take();
    // 128 - 2 lifted = 126 updates; even though two ids are free by now, the three newer fingers
    // still send no down.
    EXPECT_EQ(next.size(), 126u);
    for (const Recorded& r : next) {
        EXPECT_EQ(r.type, kUpdate);
    }
}

TEST(TrackerLifetime, DestructionReportsEveryDownFingerUp) {
    RecordingListener listener;
    {
        CBlobTracker tracker;
        TrackerSettings settings;
        // With a down wait of 1 and an up wait of 3, after two frames the finger at (10, 10) is
        // down while the one at (200, 200) is still pending.
        settings.partial_down_wait_count = 1;
        tracker.SetTrackerSettings(settings);
        tracker.upWaitFrameCount = 3;
        tracker.AddListener(&listener);
        tracker.SetConfirmAlgorithm(kConfirmAlgorithmNone, {}, {});
        for (int frame = 0; frame < 2; ++frame) {
            tracker.ResetFrame();
            tracker.RunBlobStages(frame == 0 ? std::vector<CBlob>{BlobAt(10, 10)}
                                             : std::vector<CBlob>{BlobAt(10, 10), BlobAt(200, 200)},
                                  0, {}, {});
            tracker.Track(1);
            tracker.Dispatch();
        }
        // Drops the events of both frames, so only what the destructor sends is left.
        listener.Take();
    }
    ASSERT_EQ(listener.events.size(), 1u);  // the pending finger leaves silently
    EXPECT_EQ(listener.events[0].type, kUp);
    // The up is sent at once on destruction, without waiting out the up wait of 3, at the finger's
    // last x of 10.
    EXPECT_FLOAT_EQ(listener.events[0].event.x, 10);
}

// Moving synthetic touches: each finger follows a path; ids must never switch.
struct Path {
    float x0, y0, vx, vy;
};

// Runs one tracker over the given number of frames of straight-line paths and returns, per frame,
// the id seen at each path's exact position, or -1 when no event landed there. A down wait of 0
// makes every finger report in its first frame, so frame 0 already holds an id for each path.
std::vector<std::vector<std::int32_t>> RunPaths(std::int32_t algorithm, const std::vector<Path>& paths, int frames) {
    RecordingListener listener;
    CBlobTracker tracker;
    TrackerSettings settings;
    settings.algorithm = algorithm;
    settings.partial_down_wait_count = 0;
    settings.max_blob_count_of_recursive = 16;
    settings.max_match_closest_count = 3;
    tracker.SetTrackerSettings(settings);
    tracker.SetConfirmAlgorithm(kConfirmAlgorithmNone, {}, {});
    tracker.AddListener(&listener);
    std::vector<std::vector<std::int32_t>> idsPerFrame;
    for (int f = 0; f < frames; ++f) {
        std::vector<CBlob> blobs;
        for (const Path& p : paths) {
            blobs.push_back(BlobAt(p.x0 + p.vx * static_cast<float>(f), p.y0 + p.vy * static_cast<float>(f)));
        }
        tracker.ResetFrame();
        tracker.RunBlobStages(blobs, 0, {}, {});
        tracker.Track(1);
        tracker.Dispatch();
        // Per path, the id reported at its position this frame.
        std::vector<std::int32_t> ids(paths.size(), -1);
        for (const Recorded& r : listener.Take()) {
            for (std::size_t k = 0; k < paths.size(); ++k) {
                const float x = paths[k].x0 + paths[k].vx * static_cast<float>(f);
                const float y = paths[k].y0 + paths[k].vy * static_cast<float>(f);
                // Events are matched to paths by position within 0.01, so a swapped id shows up as
                // a path whose id changes rather than as a lost event.
                if (std::fabs(r.event.x - x) < 0.01f && std::fabs(r.event.y - y) < 0.01f) {
                    // A finger at its own path position must never be reported as up.
                    EXPECT_NE(r.type, kUp);
                    ids[k] = r.event.id;
                }
            }
        }
        idsPerFrame.push_back(ids);
    }
    return idsPerFrame;
}

TEST(TrackerMotion, MovingAndCrossingFingersKeepTheirIds) {
    // Worked numbers: the single finger moves 15 pixels a frame, from (12, 9). The crossing pair
    // meets at frame 10 at x 120, with y 100 and 104, so 4 apart. The angled pair sits at (100,
    // 120) and (108, 120) at frame 10. The close trio stays 12 pixels apart.
    const std::vector<std::vector<Path>> scenes{
        {{20, 20, 12, 9}},                                     // one finger moving fast
        {{20, 100, 10, 0}, {220, 104, -10, 0}},                // two fingers crossing
        {{100, 20, 0, 10}, {168, 220, -6, -10}},               // crossing at an angle, 8 apart
        {{50, 50, 5, 0}, {50, 62, 5, 0}, {50, 74, 5, 0}},      // three close together
    };
    for (std::int32_t algorithm : {KX_MT_Service::kTrackGreedy, KX_MT_Service::kTrackRecursive,
                                   KX_MT_Service::kTrackRecursiveWithGreedy, KX_MT_Service::kTrackKm}) {
        for (const std::vector<Path>& scene : scenes) {
            const auto frames = RunPaths(algorithm, scene, 20);
            for (std::size_t k = 0; k < scene.size(); ++k) {
                // Every path must get an id in frame 0; comparing later frames against it also
                // catches a frame with no event, which shows as -1.
                ASSERT_GE(frames[0][k], 0);
                for (const auto& ids : frames) {
                    EXPECT_EQ(ids[k], frames[0][k]) << "algorithm " << algorithm << " path " << k << " of "
                                                    << scene.size() << " vx " << scene[k].vx;
                }
            }
        }
    }
}

TEST(BlobShape, HalfExtentsFollowTheAngleRule) {
    // The angle decides which side feeds which half extent: at 30 degrees the 4 side gives 2 first
    // and the 10 side gives 5 second, and at 60 degrees the halves swap; the -90 case with a zero
    // side expects 0.5 rather than 0.
    EXPECT_EQ(HalfExtentsOf(30, 10, 4), (std::pair<float, float>{2, 5}));
    EXPECT_EQ(HalfExtentsOf(60, 10, 4), (std::pair<float, float>{5, 2}));
    EXPECT_EQ(HalfExtentsOf(-90, 0, 4), (std::pair<float, float>{2, 0.5f}));
}

TEST(BlobShape, TiltedContoursKeepTheirLongSideOnItsAxis) {
    // A 60 x 16 bar drawn at 20 and 70 degrees: the blob box's longer side
    // follows the axis the bar is nearer to.
    for (const float degrees : {20.0f, 70.0f}) {
        cv::Mat image(200, 200, CV_8UC1, cv::Scalar(0));
        cv::Point2f corners[4];
        // RotatedRect.points gives float corners; they are rounded to integer pixels for
        // fillConvexPoly, which is why the measured sides are only checked to within 2 pixels.
        cv::RotatedRect(cv::Point2f(100, 100), cv::Size2f(60, 16), degrees).points(corners);
        std::vector<cv::Point> polygon;
        for (const cv::Point2f& c : corners) {
            polygon.emplace_back(cvRound(c.x), cvRound(c.y));
        }
        cv::fillConvexPoly(image, polygon, cv::Scalar(255));
        CBlobTracker tracker;
        const std::vector<CBlob> blobs = tracker.FindContourBlobs(image);
        ASSERT_EQ(blobs.size(), 1u);
        const float longer = degrees < 45 ? blobs[0].BoxWidth() : blobs[0].BoxHeight();
        const float shorter = degrees < 45 ? blobs[0].BoxHeight() : blobs[0].BoxWidth();
        EXPECT_NEAR(longer, 60, 2) << degrees;
        EXPECT_NEAR(shorter, 16, 2) << degrees;
    }
}

TEST(BlobShape, UprightContoursKeepTheirWidthAndHeight) {
    // Upright boxes come with the angle -90 in the old convention, and with
    // either side as the width.
    for (const cv::Size size : {cv::Size(11, 5), cv::Size(5, 11), cv::Size(7, 7)}) {
        cv::Mat image(40, 40, CV_8UC1, cv::Scalar(0));
        cv::rectangle(image, cv::Rect(cv::Point(10, 12), size), cv::Scalar(255), cv::FILLED);
        CBlobTracker tracker;
        const std::vector<CBlob> blobs = tracker.FindContourBlobs(image);
        ASSERT_EQ(blobs.size(), 1u);
        // Box sides run between the outer pixel centres, so an 11 by 5 rectangle gives width 10
        // and height 4; boundRight is exclusive at 10 + 11 = 21, and hitX is the centre, 10 + 5 =
        // 15.
        EXPECT_NEAR(blobs[0].BoxWidth(), size.width - 1, 0.01) << size;
        EXPECT_NEAR(blobs[0].BoxHeight(), size.height - 1, 0.01) << size;
        EXPECT_EQ(blobs[0].boundLeft, 10);
        EXPECT_EQ(blobs[0].boundRight, 10 + size.width);
        EXPECT_NEAR(blobs[0].hitX, 10 + (size.width - 1) / 2.0, 0.01);
    }
}

TEST(BlobShape, CellSearchOffsetsBlobsAndKeepsOutlines) {
    cv::Mat image(60, 80, CV_8UC1, cv::Scalar(0));
    cv::rectangle(image, cv::Rect(12, 10, 6, 6), cv::Scalar(255), cv::FILLED);
    cv::rectangle(image, cv::Rect(52, 40, 6, 6), cv::Scalar(255), cv::FILLED);
    CBlobTracker tracker;
    tracker.SetConfirmAlgorithm(kConfirmAlgorithmHitTestEx, {}, {});
    // Blobs found per cell come back in whole-image coordinates: the square spanning x 52 to 57
    // and y 40 to 45 has its centre at (54.5, 42.5), and its outline, stored at index 1, starts at
    // x 52.
    const std::vector<CBlob> blobs = tracker.FindContourBlobsInCells(image, {{0, 40}, {40, 60}}, {{0, 30}, {30, 30}});
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_NEAR(blobs[0].centerX, 14.5, 0.01);
    EXPECT_NEAR(blobs[1].centerX, 54.5, 0.01);
    EXPECT_NEAR(blobs[1].centerY, 42.5, 0.01);
    ASSERT_EQ(tracker.Outlines().size(), 2u);
    EXPECT_EQ(blobs[1].outlineIndex, 1);
    EXPECT_EQ(tracker.Outlines()[1].front().x, 52);

    // Cells marked empty are passed over; marks that do not fit the cells are not used.
    const std::vector<std::uint8_t> firstOnly = {255, 0, 0, 0};
    tracker.ResetFrame();
    const std::vector<CBlob> marked =
        tracker.FindContourBlobsInCells(image, {{0, 40}, {40, 60}}, {{0, 30}, {30, 30}}, &firstOnly);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_NEAR(marked[0].centerX, 14.5, 0.01);
    const std::vector<std::uint8_t> wrongSize = {255};
    tracker.ResetFrame();
    EXPECT_EQ(tracker.FindContourBlobsInCells(image, {{0, 40}, {40, 60}}, {{0, 30}, {30, 30}}, &wrongSize).size(), 2u);
}

TEST(BlobFilter, AcceptAndExclusionRectanglesIncludeTheirBorders) {
    CBlobTracker tracker;
    tracker.acceptRectOn = true;
    tracker.acceptRect = {10, 10, 100, 100};
    tracker.filterRects.push_back({40, 40, 50, 50});
    // The point (10, 100) lies on the accept rectangle's border and passes; 9.9 falls just outside
    // and is filtered.
    EXPECT_FALSE(tracker.IsBlobFiltered(BlobAt(10, 100)));
    EXPECT_TRUE(tracker.IsBlobFiltered(BlobAt(9.9f, 50)));
    // The exclusion rectangle filters its border point (50, 40); at 50.1 the 6 by 6 box still
    // overlaps the rectangle, yet the blob passes, so only the centre is tested.
    EXPECT_TRUE(tracker.IsBlobFiltered(BlobAt(50, 40)));
    EXPECT_FALSE(tracker.IsBlobFiltered(BlobAt(50.1f, 40)));
}

TEST(TouchEvent, ExtraMarksTheConfirmationKind) {
    CFinger finger(BlobAt(5, 6));
    finger.kind = kBlobKindAlone;
    // Each confirmation kind maps to its own extra value: alone gives -3, largest shared gives 2
    // and plain gives 0; width and area come straight from the 6 by 6 blob of area 36.
    EXPECT_FLOAT_EQ(MakeBlobTouchEvent(finger).extra, -3.0f);
    finger.kind = kBlobKindLargestShared;
    EXPECT_FLOAT_EQ(MakeBlobTouchEvent(finger).extra, 2.0f);
    finger.kind = kBlobKindPlain;
    const BlobTouchEvent event = MakeBlobTouchEvent(finger);
    EXPECT_FLOAT_EQ(event.extra, 0.0f);
    EXPECT_FLOAT_EQ(event.width, 6);
    EXPECT_FLOAT_EQ(event.area, 36);
}

}  // namespace
}  // namespace touchlib

namespace touchlib {
namespace {

TEST(TrackerWorstCase, ACheckerboardFrameStaysBounded) {
    // Every other 2 x 2 cell lit: thousands of blobs in one frame, twice, for
    // every tracking algorithm.
    cv::Mat board(240, 320, CV_8UC1, cv::Scalar(0));
    // The lit squares start at 2 and repeat every 4 pixels, giving 59 rows by 79 columns, or 4661
    // blobs, far past the 128 ids.
    for (int y = 2; y < board.rows - 2; y += 4) {
        for (int x = 2; x < board.cols - 2; x += 4) {
            cv::rectangle(board, cv::Rect(x, y, 2, 2), cv::Scalar(255), cv::FILLED);
        }
    }
    for (std::int32_t algorithm : {KX_MT_Service::kTrackGreedy, KX_MT_Service::kTrackRecursive,
                                   KX_MT_Service::kTrackRecursiveWithGreedy, KX_MT_Service::kTrackKm,
                                   KX_MT_Service::kTrackPalm}) {
        RecordingListener listener;
        CBlobTracker tracker;
        TrackerSettings settings;
        settings.algorithm = algorithm;
        settings.partial_down_wait_count = 0;
        settings.max_blob_count_of_recursive = 100000;
        tracker.SetTrackerSettings(settings);
        TwoPointsSettings twoPoints;
        twoPoints.use = true;
        tracker.SetTwoPointsSettings(twoPoints);
        tracker.SetMarginSettings({{20, 20, 300, 220}, 10, 2});
        tracker.AddListener(&listener);
        std::size_t blobs = 0;
        for (int frame = 0; frame < 2; ++frame) {
            // Each frame works on a fresh copy, so both frames see the same untouched board.
            cv::Mat image = board.clone();
            tracker.FindBlobs(image, 0, {}, {});
            blobs = tracker.Frame().blobs.size();
            tracker.Track(1);
            tracker.Dispatch();
        }
        // More than 3000 blobs must reach the frame, while the tracked fingers stop at exactly
        // 128, the id limit, for every algorithm.
        EXPECT_GT(blobs, 3000u) << algorithm;
        EXPECT_EQ(tracker.Frame().current.size(), 128u) << algorithm;
        for (const Recorded& r : listener.Take()) {
            EXPECT_GE(r.event.id, 0);
            EXPECT_LT(r.event.id, kMaxTouchIds);
        }
    }
}

}  // namespace
}  // namespace touchlib
