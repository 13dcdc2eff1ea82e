#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

#include "commonlib/detect/beam/BeamDrawing.h"
#include "commonlib/detect/beam/BeamTables.h"
#include "commonlib/detect/beam/DrawnRegions.h"
#include "commonlib/detect/beam/ImageAxisData.h"
#include "commonlib/detect/beam/BeamImageGeometry.h"
#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service {

// Where a blocked interval's band lies: its left (x) or top (y) edge runs from
// `start` on the first row (column) to `end` on the last, `width` pixels wide.
struct BeamBand {
    cv::Point start;
    cv::Point end;
    std::int32_t width = 0;
};

// From one frame of axis records to the beam image: accepted records become
// shots of pixel intervals, the main axes are optionally parsed into bands,
// every interval is drawn as a band along its beam (with parsed main axes,
// only where it can reach a cell of two main-axis bands), and the post-draw
// pass leaves the touch mask (0x40 where every crossing band is blocked) in
// the beam image. Device values are checked here: a record whose offset has no
// direction, an interval outside the frame's beams or a band that would leave
// the image is logged and left out, so nothing is drawn outside the image.
class FramePath {
public:
    // A model-0x07 edge beam's cached band and line table.
    struct EdgeBeam {
        const EdgeBandEntry* band = nullptr;
        const EdgeLineTable* lines = nullptr;
    };
    using EdgeBeamList = std::vector<EdgeBeam>;
    // Clears the bands of one list of a record's lit edge beams from the mask
    // (side 0 x, 1 y); `swapped` when the band's first line lies right of its second.
    using EdgeStage = std::function<void(int side, cv::Mat& image, const EdgeBeamList& beams, bool swapped)>;
    using ShotList = std::vector<touchlib::ImageAxisData>;
    using DrawStage = std::function<void(cv::Mat& image, cv::Point start, cv::Point end, int width,
                                         const std::vector<std::int32_t>& steps,
                                         const std::vector<LineStart>& starts)>;
    using IntervalConversion =
        std::function<bool(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval, BeamBand& band)>;

    FramePath(const BeamImageGeometry& geometry, const AxisFilter& filter, BeamTables& tables);
    FramePath(const FramePath&) = delete;
    FramePath& operator=(const FramePath&) = delete;

    // Installs the per-frame stages and the coverage marking.
    void SelectFrameStrategies(bool mainAxis, bool frog);
    // The LED-based or the resolution-based interval conversions.
    void SelectIntervalConversions(bool ledGeometry);

    // The drawn counts of the last frame become the previous ones.
    void BeginFrame();
    void ProcessFrame(const AxisRecord* records, int count);

    bool IntervalToPixelsByLedX(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval,
                                BeamBand& band) const;
    bool IntervalToPixelsByLedY(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval,
                                BeamBand& band) const;
    bool IntervalToPixelsByResolutionX(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval,
                                       BeamBand& band) const;
    bool IntervalToPixelsByResolutionY(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval,
                                       BeamBand& band) const;

    void ParseMainAxes(const ShotList& xShots, const ShotList& yShots, int mergeDistance);
    MainIntervalQueue MainIntervalsOfShotX(const touchlib::ImageAxisData& shot) const;
    MainIntervalQueue MainIntervalsOfShotY(const touchlib::ImageAxisData& shot) const;
    static void MergeMainIntervals(MainIntervalQueue& queue, int distance);

    void DrawShots(cv::Mat& image);
    void DrawShots(cv::Mat& image, const ShotList& xShots, const ShotList& yShots);

    // The single-point retry's image: the given shots drawn into the retry
    // image, with the main-axis queues rebuilt from them when main axes are
    // parsed. Returns the peak coverage; when it reaches `thresholdAxisCount`
    // the beam image holds the pixels of that coverage (255) and the retry
    // should look for blobs there. -1 without a retry image.
    int DrawRetryImage(const ShotList& xShots, const ShotList& yShots, int thresholdAxisCount);
    // The main-axis queues from the least slanted shot with items of each
    // direction (ties to the shot with more items).
    void ChooseMainSubstitutes(const ShotList& xShots, const ShotList& yShots);
    // The main-axis queues from every item of every shot, sorted by start and
    // length and merged.
    void MainIntervalsFromAllShots(const ShotList& xShots, const ShotList& yShots);
    void DrawRunX(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps);
    void DrawRunY(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps);
    void DrawRunXMainAxis(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps,
                          const std::vector<LineStart>& starts);
    void DrawRunYMainAxis(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps,
                          const std::vector<LineStart>& starts);
    void PostDrawWhole();
    void PostDrawInCells();
    void PostDrawFrog();

    // Model 0x07, after the post-draw pass: every lit edge beam of the frame's
    // records clears its band from the mask. A beam whose values name no
    // position of the frame is left out.
    void EdgeBeamPass(const AxisRecord* records, int count);
    void ClearEdgeBands(int side, cv::Mat& image, const EdgeBeamList& beams, bool swapped);
    // With main-axis parsing: only where a band crosses a cell.
    void ClearEdgeBandsInCells(int side, cv::Mat& image, const EdgeBeamList& beams, bool swapped);

    // Settings the screen copies in at set-up.
    bool mainAxisParse = false;
    bool drawWholeBeams = false;
    // The frame reports edge beams (model 0x07).
    bool model07 = false;
    // Set by SelectFrameStrategies: the frame-difference search runs on these frames.
    bool frogCapture = false;
    std::int32_t mainAxisMergeDistance = 4;
    std::uint8_t minCoverAxisCount = 2;

    // Per-frame state.
    MainIntervalQueue mainIntervalsX;
    MainIntervalQueue mainIntervalsY;
    ShotList axisDataX;
    ShotList axisDataY;
    std::uint16_t maxIntervalsInRecord = 0;
    std::int32_t drawnIntervalsX = 0;
    std::int32_t drawnIntervalsY = 0;
    std::int32_t previousDrawnIntervalsX = 0;
    std::int32_t previousDrawnIntervalsY = 0;
    std::int64_t drawnBeamArea = 0;

    // Stages; a switched-off stage does nothing.
    std::function<void(cv::Mat& image)> clearStage;
    std::function<void(const ShotList& xShots, const ShotList& yShots, int mergeDistance)> parseStage;
    std::function<void()> postDrawStage;
    DrawStage drawX;
    DrawStage drawY;
    IntervalConversion intervalToPixelsX;
    IntervalConversion intervalToPixelsY;
    EdgeStage modelSevenStage;

private:
    EdgeBeamList edgeBeams_;  // the pass's list, kept to reuse its room
    // The cached band of an edge beam of axis `axis`, computed when its values
    // are new; false when they name no position of the frame.
    bool ResolveEdgeBeam(BeamSideTables& side, bool xSide, int axis, const std::int16_t (&values)[4], EdgeBeam& beam);
    bool Accepted(const AxisRecord& record) const;
    void BuildShot(const AxisRecord& record, bool xSide);
    // False, with a log line, when the band would leave the image.
    bool BandInsideImage(const AxisPositionEntry& entry, const BeamBand& band, bool xSide) const;
    // Only the main-axis cells of the beam image are read after drawing, so a
    // run that misses every cell need not be drawn; the post-draw pass then
    // notes every cell as written.
    bool CellsOnly() const { return cellsOnly_ && mainAxisParse; }

    const BeamImageGeometry& geometry_;
    const AxisFilter& filter_;
    BeamTables& tables_;
    // What the frame stages wrote in the beam image, so that the next frame
    // clears only that of a mostly empty image.
    DrawnRegions beamRegions_;
    bool cellsOnly_ = false;
};

}  // namespace KX_MT_Service
