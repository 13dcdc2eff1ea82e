#pragma once

#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/settings/ParserScreenKeys.h"
#include "commonlib/detect/tracker/CBlobTracker.h"

#include <memory>

namespace touchlib {

// The tracker of one screen: installed as the screen's track stage, it searches
// the touch mask for blobs, runs the blob stages, tracking and dispatch, and
// sets itself up again from the screen's detection values after each new
// hardware property. It runs on the screen's frame thread only.
class ScreenTracking {
public:
    ScreenTracking(KX_MT_Service::CCvScreen& screen, ITouchListener* listener,
                   const KX_MT_Service::ParserScreenKeys& keys);
    ScreenTracking(const ScreenTracking&) = delete;
    ScreenTracking& operator=(const ScreenTracking&) = delete;

    // One frame: `releaseAll` when it drew nothing after a frame that did;
    // without `track` the blobs are found but not tracked or dispatched. True
    // when the frame kept blobs.
    bool TrackFrame(float frameInterval, bool releaseAll, bool track);

    // The blobs of the touch mask: in the main-axis cells when the frame path
    // parses main axes; with frog capture, the frame-difference search adds
    // the touches the mask lost since the previous frame. Call after the
    // tracker's ResetFrame. `markedCells`, when given, says which main-axis
    // cells of `mask` may hold touch pixels (see FindContourBlobsInCells).
    std::vector<CBlob> FindBlobs(cv::Mat& mask, const std::vector<std::uint8_t>* markedCells = nullptr);

    CBlobTracker& Tracker() { return tracker_; }
    void SetSkipDownWait(bool skip) { tracker_.skipDownWait = skip; }

private:
    void Configure();
    std::vector<CBlob> FindFrogBlobs(cv::Mat& mask);
    // The touch mask of the beam image in `mask_`: only in the main-axis cells
    // when only those are searched (the rest keeps older values), else whole.
    // Then `markedCells_` notes which cells got a touch pixel.
    void MakeMask();

    KX_MT_Service::CCvScreen& screen_;
    KX_MT_Service::ParserScreenKeys keys_;
    int configuredProperty_ = -1;
    CBlobTracker tracker_;
    // Kept from frame to frame: the image is large and mostly not looked at.
    cv::Mat mask_;
    std::vector<std::uint8_t> markedCells_;
};

// Installs a tracker as the track stage of `screen`, while the screen is not
// scanning. The screen owns it from then on: it is destroyed with the screen's
// stage, reporting every touch up to `listener`, which must outlive the screen.
std::shared_ptr<ScreenTracking> InstallScreenTracking(KX_MT_Service::CCvScreen& screen, ITouchListener* listener,
                                                      const KX_MT_Service::ParserScreenKeys& keys);

}  // namespace touchlib
