/*
 * Builds the beam image of one frame from its axis records. ProcessFrame checks the records,
 * clears the image through clearStage and turns each accepted record into a shot with BuildShot,
 * using the interval conversion picked by SelectIntervalConversions. It then lets parseStage fill
 * the main-axis interval queues, draws every shot's runs through drawX and drawY, and runs
 * postDrawStage. For model 0x07 it finally clears the edge-beam bands. SelectFrameStrategies must
 * run before a frame because it installs these stages, and the drawing counters, interval queues
 * and beamRegions_ are shared from one frame, or one retry drawing, to the next.
 */
#include "commonlib/detect/beam/FramePath.h"

#include <opencv2/imgproc.hpp>

#include "commonlib/log/ErrorLog.h"

#include <algorithm>
#include <cstdlib>

namespace KX_MT_Service {
namespace {

// Marks the second boundary while a band is filled; the mask never holds it.
constexpr std::uint8_t kEdgeMark = 255;

// The packed interval is unpacked with IntervalPosition and IntervalWidth, so the log shows the
// interval's position, its width and the record's offset.
void LogInvalidInterval(bool xSide, std::uint32_t interval, std::int32_t offset) {
    GetErrorLog().LogError(xSide ? "invalid point:[%d,%d] with in the x axis(%d)\n"
                                 : "invalid point:[%d,%d] with in the y axis(%d)\n",
                           IntervalPosition(interval), IntervalWidth(interval), offset);
}

// Whether the segments a0-a1 and b0-b1 meet (touching ends included).
bool SegmentsCross(cv::Point a0, cv::Point a1, cv::Point b0, cv::Point b1) {
    // Gives the sign of the cross product of p->q and p->r: +1 or -1 for the two sides of the
    // line, 0 when r is on it. The product is computed in 64 bits so that pixel coordinates cannot
    // overflow it.
    const auto side = [](cv::Point p, cv::Point q, cv::Point r) {
        const std::int64_t cross = static_cast<std::int64_t>(q.x - p.x) * (r.y - p.y) -
                                   static_cast<std::int64_t>(q.y - p.y) * (r.x - p.x);
        return (cross > 0) - (cross < 0);
    };
    // Bounding-box test. It is only asked about a point already known to be collinear, and then it
    // means the point lies on the segment itself.
    const auto within = [](cv::Point p, cv::Point q, cv::Point r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
               r.y <= std::max(p.y, q.y);
    };
    const int d1 = side(b0, b1, a0);
    const int d2 = side(b0, b1, a1);
    const int d3 = side(a0, a1, b0);
    const int d4 = side(a0, a1, b1);
    // A proper crossing: the ends of each segment lie strictly on opposite sides of the other
    // segment.
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    // Otherwise the segments meet only where an end lies on the other segment. Example: a0=(0,0),
    // a1=(4,0), b0=(4,0), b1=(4,4) gives d3=0 with b0 inside a's box, so the result is true.
    return (d1 == 0 && within(b0, b1, a0)) || (d2 == 0 && within(b0, b1, a1)) || (d3 == 0 && within(a0, a1, b0)) ||
           (d4 == 0 && within(a0, a1, b1));
}

// Clamps to the 16-bit range instead of letting the value wrap: -3 becomes 0 and 70000 becomes
// 65535.
std::uint16_t U16(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

// The first byte of the last run of steps k0 to k1 (k0 < k1) from `first`, the
// run at step k0, of a line whose first run starts at `line`. The run at step
// k1 starts on row (or column) `next` of `starts`, where the table has it, and
// the last run is one step back from there; past the table's end, a walk.
const std::uint8_t* LastRunStart(const std::uint8_t* line, const std::uint8_t* first,
                                 const std::vector<std::int32_t>& steps, const std::vector<LineStart>& starts,
                                 std::size_t next, int k0, int k1) {
    // starts[next].byteOffset locates the run at step k1 from `line`. steps[k] moves from run k to
    // run k+1, so subtracting steps[k1 - 1] lands on run k1 - 1. The caller keeps k0 < k1, so k1 -
    // 1 is a valid index.
    if (next < starts.size()) {
        return line + starts[next].byteOffset - steps[static_cast<std::size_t>(k1) - 1];
    }
    // Adds steps[k0] through steps[k1 - 2], which is k1 - 1 - k0 moves. Example: k0=2, k1=5 adds
    // steps[2] and steps[3] and ends on run 4.
    for (int k = k0; k + 1 < k1; ++k) {
        first += steps[static_cast<std::size_t>(k)];
    }
    return first;
}

// How runs reach into `intervals`.
enum class Reach { kNone, kInsideOne, kPartly };

// Treats the span as [low, high) and each interval as [start, start + length). A span inside one
// interval returns at once. Otherwise any overlap gives kPartly. Example: span 10..15 against
// {8,10} (8..18) is kInsideOne, against {12,10} it is kPartly, and against {20,5} it is kNone.
Reach SpanReach(std::ptrdiff_t low, std::ptrdiff_t high, const MainIntervalQueue& intervals) {
    Reach reach = Reach::kNone;
    for (const MainInterval& i : intervals) {
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(i.start) + i.length;
        if (low >= i.start && high <= end) {
            return Reach::kInsideOne;
        }
        if (low < end && i.start < high) {
            reach = Reach::kPartly;
        }
    }
    return reach;
}

// How the runs from the one at `first` to the one at `last`, `width` bytes each
// along a row (`rowRuns`, `intervals` are column ranges) or down a column
// (`intervals` are row ranges), reach into `intervals`. A straight line's
// runs lie between its first and its last.
Reach RunsReach(const cv::Mat& image, const std::uint8_t* first, const std::uint8_t* last, int width, bool rowRuns,
                const MainIntervalQueue& intervals) {
    // Turns the run pointers into byte offsets from the image's start. The modulo by the row
    // stride gives the column, the division gives the row; this reads bytes as pixels, so the
    // image holds one byte per pixel.
    const auto stride = static_cast<std::ptrdiff_t>(image.step[0]);
    const std::ptrdiff_t a = first - image.data;
    const std::ptrdiff_t b = last - image.data;
    const std::ptrdiff_t from = rowRuns ? std::min(a % stride, b % stride) : std::min(a / stride, b / stride);
    const std::ptrdiff_t to = rowRuns ? std::max(a % stride, b % stride) : std::max(a / stride, b / stride);
    // The far end adds the run's width so the last run is covered in full. max(width, 1) still
    // counts one pixel when the width is zero.
    return SpanReach(from, to + std::max(width, 1), intervals);
}

}  // namespace

// Starts with the whole-image strategies (not main axis, not frog) and the LED-geometry interval
// conversions.
FramePath::FramePath(const BeamImageGeometry& geometry, const AxisFilter& filter, BeamTables& tables)
    : geometry_(geometry), filter_(filter), tables_(tables) {
    SelectFrameStrategies(false, false);
    SelectIntervalConversions(true);
}

void FramePath::SelectFrameStrategies(bool mainAxis, bool frog) {
    // Each stage below is a lambda that captures `this`, so it always works on the FramePath that
    // installed it.
    frogCapture = frog;
    // Runs are tested against the cells only in the main-axis mode without frog capture. In frog
    // mode the main-axis draw functions treat every run as reaching partly.
    cellsOnly_ = mainAxis && !frog;
    // The beam image is cleared through beamRegions_, which holds the regions noted while drawing.
    // Any other image, such as the retry image, is cleared whole.
    clearStage = [this](cv::Mat& image) {
        if (&image == &tables_.beamImage) {
            beamRegions_.Clear(image);
        } else {
            ClearImage(image);
        }
    };
    // Frog capture keeps a copy of the drawn image in PostDrawFrog, and its coverage marking also
    // gets minCoverAxisCount.
    if (frog) {
        postDrawStage = [this] { PostDrawFrog(); };
        // The coverage stage is stored in the shared tables, not in FramePath, so each call here
        // replaces the one that was there.
        tables_.coverageStage = [this](cv::Mat& coverage) {
            MarkCoveredPixelsFrog(coverage,
                                  cv::Rect(geometry_.ledAreaLeft, geometry_.ledAreaTop, geometry_.ledAreaWidth,
                                           geometry_.ledAreaHeight),
                                  filter_.minAxisCount, minCoverAxisCount);
        };
    } else {
        // The main-axis mode limits differencing and region noting to the cells of the main
        // intervals. The other mode works on the whole image.
        postDrawStage = mainAxis ? std::function<void()>([this] { PostDrawInCells(); })
                                 : std::function<void()>([this] { PostDrawWhole(); });
        tables_.coverageStage = [this](cv::Mat& coverage) {
            MarkCoveredPixels(coverage,
                              cv::Rect(geometry_.ledAreaLeft, geometry_.ledAreaTop, geometry_.ledAreaWidth,
                                       geometry_.ledAreaHeight),
                              filter_.minAxisCount);
        };
    }
    // The main-axis mode clears edge bands only inside cells, by clipping each band to the main
    // intervals.
    if (mainAxis) {
        modelSevenStage = [this](int side, cv::Mat& image, const EdgeBeamList& beams, bool swapped) {
            ClearEdgeBandsInCells(side, image, beams, swapped);
        };
    } else {
        modelSevenStage = [this](int side, cv::Mat& image, const EdgeBeamList& beams, bool swapped) {
            ClearEdgeBands(side, image, beams, swapped);
        };
    }
    if (mainAxis) {
        // Only the main-axis mode fills mainIntervalsX and mainIntervalsY from the frame. In the
        // other mode parsing does nothing, and the queues keep whatever was last put in them.
        parseStage = [this](const ShotList& x, const ShotList& y, int d) { ParseMainAxes(x, y, d); };
        // Both draw functions ignore the band's end point. The main-axis ones also take the
        // line-start table so they can jump to the run at a given row or column.
        drawX = [this](cv::Mat& image, cv::Point start, cv::Point, int width, const std::vector<std::int32_t>& steps,
                       const std::vector<LineStart>& starts) { DrawRunXMainAxis(image, start, width, steps, starts); };
        drawY = [this](cv::Mat& image, cv::Point start, cv::Point, int width, const std::vector<std::int32_t>& steps,
                       const std::vector<LineStart>& starts) { DrawRunYMainAxis(image, start, width, steps, starts); };
    } else {
        // A no-op, so ProcessFrame's check on the main intervals sees only what earlier calls
        // left.
        parseStage = [](const ShotList&, const ShotList&, int) {};
        drawX = [this](cv::Mat& image, cv::Point start, cv::Point, int width, const std::vector<std::int32_t>& steps,
                       const std::vector<LineStart>&) { DrawRunX(image, start, width, steps); };
        drawY = [this](cv::Mat& image, cv::Point start, cv::Point, int width, const std::vector<std::int32_t>& steps,
                       const std::vector<LineStart>&) { DrawRunY(image, start, width, steps); };
    }
}

void FramePath::SelectIntervalConversions(bool ledGeometry) {
    // LED geometry maps an interval's LED indices to pixels through pixelsPerLed. The other choice
    // scales positions by the side's resolution.
    if (ledGeometry) {
        intervalToPixelsX = [this](std::int32_t o, const AxisPositionEntry& e, std::uint32_t i, BeamBand& b) {
            return IntervalToPixelsByLedX(o, e, i, b);
        };
        intervalToPixelsY = [this](std::int32_t o, const AxisPositionEntry& e, std::uint32_t i, BeamBand& b) {
            return IntervalToPixelsByLedY(o, e, i, b);
        };
    } else {
        intervalToPixelsX = [this](std::int32_t o, const AxisPositionEntry& e, std::uint32_t i, BeamBand& b) {
            return IntervalToPixelsByResolutionX(o, e, i, b);
        };
        intervalToPixelsY = [this](std::int32_t o, const AxisPositionEntry& e, std::uint32_t i, BeamBand& b) {
            return IntervalToPixelsByResolutionY(o, e, i, b);
        };
    }
}

void FramePath::BeginFrame() {
    // ProcessFrame skips a frame only when the previous frame drew nothing, so a frame without
    // intervals still clears what the one before it drew. These saved counts are what make that
    // test possible.
    previousDrawnIntervalsX = drawnIntervalsX;
    previousDrawnIntervalsY = drawnIntervalsY;
    drawnIntervalsX = drawnIntervalsY = 0;
    drawnBeamArea = 0;
}

// Records of any kind other than the four x and y axis kinds are rejected.
bool FramePath::Accepted(const AxisRecord& r) const {
    if (r.kind == kMainXAxis || r.kind == kOtherXAxis) {
        return filter_.AcceptsX(r.offset);
    }
    if (r.kind == kMainYAxis || r.kind == kOtherYAxis) {
        return filter_.AcceptsY(r.offset);
    }
    return false;
}

void FramePath::ProcessFrame(const AxisRecord* records, int count) {
    if (records == nullptr || count <= 0) {
        return;
    }
    // An oversized frame is dropped before anything is changed, so the beam image keeps the
    // previous frame's drawing.
    if (count > static_cast<int>(kMaxAxisRecords)) {
        GetErrorLog().LogError("frame with %d axis records dropped\n", count);
        return;
    }
    bool anyInterval = false;
    for (int i = 0; i < count; ++i) {
        // One record with too many intervals drops the whole frame, again before any state is
        // touched.
        if (records[i].count > kMaxIntervalsPerRecord) {
            GetErrorLog().LogError("frame with %d intervals in an axis record dropped\n", records[i].count);
            return;
        }
        // Only an accepted record with at least one interval counts as something to draw.
        anyInterval = anyInterval || (Accepted(records[i]) && records[i].count > 0);
    }
    // Nothing was drawn last frame and nothing is to be drawn now: the image is already clear, so
    // the frame is skipped.
    if (previousDrawnIntervalsX + previousDrawnIntervalsY == 0 && !anyInterval) {
        return;
    }
    cv::Mat& beam = tables_.beamImage;
    // An image whose size does not match the geometry is left alone, and nothing of the frame is
    // drawn.
    if (beam.empty() || beam.cols != geometry_.imageWidth || beam.rows != geometry_.imageHeight) {
        return;
    }
    clearStage(beam);
    // The largest interval count is taken over all records, including those Accepted rejects.
    maxIntervalsInRecord = 0;
    axisDataX.clear();
    axisDataY.clear();
    for (int i = 0; i < count; ++i) {
        const AxisRecord& r = records[i];
        maxIntervalsInRecord = std::max(maxIntervalsInRecord, r.count);
        if (Accepted(r)) {
            BuildShot(r, r.kind == kMainXAxis || r.kind == kOtherXAxis);
        }
    }
    parseStage(axisDataX, axisDataY, mainAxisMergeDistance);
    // A single main interval covering the whole LED area on both axes leaves nothing to draw. The
    // queues are emptied and the frame ends with the beam image just cleared.
    if (mainAxisParse && mainIntervalsX.size() == 1 && mainIntervalsX.front().length >= geometry_.ledAreaWidth &&
        mainIntervalsY.size() == 1 && mainIntervalsY.front().length >= geometry_.ledAreaHeight) {
        mainIntervalsX.clear();
        mainIntervalsY.clear();
        return;
    }
    DrawShots(beam);
    postDrawStage();
    // The edge-beam pass needs model 0x07. In main-axis parsing it also needs at least one main
    // interval to clip the bands to.
    if (model07 && (!mainAxisParse || !mainIntervalsX.empty() || !mainIntervalsY.empty())) {
        EdgeBeamPass(records, count);
    }
}

void FramePath::BuildShot(const AxisRecord& r, bool xSide) {
    const BeamSideTables& side = xSide ? tables_.x : tables_.y;
    // An offset that maps to no scan direction drops the whole record, because its slope and line
    // tables cannot be found.
    const int index = side.DirectionIndex(r.offset, xSide ? geometry_.axisOffsetStepX : geometry_.axisOffsetStepY);
    if (index < 0) {
        GetErrorLog().LogError("axis record with offset %d matches no scan direction\n", r.offset);
        return;
    }
    touchlib::ImageAxisData shot;
    shot.kind = r.kind;
    shot.offset = r.offset;
    shot.slope = side.axisSlopes[static_cast<std::size_t>(index)];
    // The shot's flag is taken from the record's `zero` field.
    shot.flag = r.zero;
    const AxisPositionEntry& entry = side.PositionEntry(r.offset);
    const IntervalConversion& convert = xSide ? intervalToPixelsX : intervalToPixelsY;
    shot.items.reserve(r.count);
    for (std::size_t i = 0; i < r.count; ++i) {
        BeamBand band;
        // A failed conversion logs itself, so it is only skipped here. A band of width zero or
        // less, which the resolution conversion can yield, is dropped without a log.
        if (!convert(r.offset, entry, r.intervals[i], band) || band.width <= 0) {
            continue;
        }
        // A band that would leave the image anywhere along its slant is logged and dropped.
        if (!BandInsideImage(entry, band, xSide)) {
            LogInvalidInterval(xSide, r.intervals[i], r.offset);
            continue;
        }
        const int start = xSide ? band.start.x : band.start.y;
        // Items keep the band's start and end only on the record's own side: x for the x side, y
        // for the y side.
        shot.items.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(start + band.width), {}});
    }
    (xSide ? axisDataX : axisDataY).push_back(std::move(shot));
}

bool FramePath::BandInsideImage(const AxisPositionEntry& entry, const BeamBand& band, bool xSide) const {
    // The shift is how far the band moves from its first to its last row (or column), so the band
    // spans from start plus the negative part of the shift to start plus the positive part plus
    // its width. Example: start 100, width 10, shift -30 gives 70..110, which fits an image 600
    // wide.
    const std::int64_t shift = xSide ? entry.lastX - entry.firstX : entry.lastY - entry.firstY;
    const std::int64_t start = xSide ? band.start.x : band.start.y;
    const std::int64_t size = xSide ? geometry_.imageWidth : geometry_.imageHeight;
    const std::int64_t low = start + std::min<std::int64_t>(0, shift);
    const std::int64_t high = start + std::max<std::int64_t>(0, shift) + band.width;
    // The band must begin on the image's first row (x side) or first column (y side). The
    // conversions in this file set it up that way.
    const bool alongFullSide = xSide ? (band.start.y == 0) : (band.start.x == 0);
    return alongFullSide && band.width > 0 && low >= 0 && high <= size;
}

namespace {

struct LedSide {
    int ledCount;
    int ledAreaOrigin;
};

// Turns an LED-index interval into a start pixel and a width. The offset tells how many LEDs the
// beam moves along the side, so the check keeps both ends of every beam on an LED of the side.
bool LedInterval(const LedSide& side, int pixelsPerLed, std::int32_t offset, std::uint32_t interval,
                 std::int64_t& start, std::int64_t& width) {
    const std::int64_t first = IntervalPosition(interval);
    const std::int64_t beams = IntervalWidth(interval);
    // Example: 100 LEDs, first 95, 4 beams, offset 2 gives 95+2+4=101 > 100, so it is rejected.
    // With offset -3 and first 2, the shifted start 2-3 is below 0, so that is rejected as well.
    if (beams <= 0 || first + std::max(offset, 0) + beams > side.ledCount || first + std::min(offset, 0) < 0) {
        return false;
    }
    // Example: pixelsPerLed 6, origin 15, first 3, 2 beams gives start 33 and width 12.
    start = first * pixelsPerLed + side.ledAreaOrigin;
    width = beams * pixelsPerLed;
    return true;
}

}  // namespace

bool FramePath::IntervalToPixelsByLedX(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval,
                                       BeamBand& band) const {
    std::int64_t start = 0;
    std::int64_t width = 0;
    if (!LedInterval({geometry_.ledCountX, geometry_.ledAreaLeft}, geometry_.pixelsPerLed, offset, interval, start,
                     width)) {
        LogInvalidInterval(true, interval, offset);
        return false;
    }
    band.start = {static_cast<int>(start), 0};
    // The band runs from the top row to the bottom row, with its end shifted by the position
    // entry's slant (lastX - firstX).
    band.end = {static_cast<int>(entry.lastX - entry.firstX + start), geometry_.imageHeight - 1};
    band.width = static_cast<std::int32_t>(width);
    return true;
}

bool FramePath::IntervalToPixelsByLedY(std::int32_t offset, const AxisPositionEntry& entry, std::uint32_t interval,
                                       BeamBand& band) const {
    std::int64_t start = 0;
    std::int64_t width = 0;
    if (!LedInterval({geometry_.ledCountY, geometry_.ledAreaTop}, geometry_.pixelsPerLed, offset, interval, start,
                     width)) {
        LogInvalidInterval(false, interval, offset);
        return false;
    }
    band.start = {0, static_cast<int>(start)};
    // The y band runs from the left column to the right column, shifted by lastY - firstY.
    band.end = {geometry_.imageWidth - 1, static_cast<int>(entry.lastY - entry.firstY + start)};
    band.width = static_cast<std::int32_t>(width);
    return true;
}

namespace {

struct ResolutionSide {
    // Size in pixels of the LED area across this side.
    std::int64_t areaSize;   // W
    std::int64_t ledCount;   // L
    std::int64_t resolution; // R
    std::int64_t origin;     // LED area left or top
    std::int64_t firstPos;   // entry.first x or y
    // lastPos - firstPos is the slant that the band's far end is shifted by.
    std::int64_t lastPos;
    // The length given to a run that reaches the side's far cells.
    std::int64_t span;
    // Only the y side makes the first-cell run take the full span when it goes past the far cell
    // limit.
    bool limitFirstCell;     // the y side also limits the first-cell run
};

// a / b to the nearest whole number, halves up; a >= 0, b > 0.
std::int64_t RoundedDivide(std::int64_t a, std::int64_t b) {
    // Example: 7/2 gives (14+2)/4 = 4, so 3.5 rounds up; 5/4 gives (10+4)/8 = 1.
    return (2 * a + b) / (2 * b);
}

// The run of an interval in pixels across the side; false for an interval that
// names no beam of the frame.
bool ResolutionInterval(const ResolutionSide& s, std::int32_t offset, std::uint32_t interval, std::int64_t& start,
                        std::int64_t& end, std::int64_t& len) {
    const std::int64_t first = IntervalPosition(interval);
    const std::int64_t width = IntervalWidth(interval);
    // A non-positive width or a first position at or past the resolution names no beam, so it is
    // rejected.
    if (width <= 0 || first >= s.resolution) {
        return false;
    }
    const std::int64_t W = s.areaSize;
    const std::int64_t L = s.ledCount;
    // The count is capped so that first + n never exceeds 4094.
    const std::int64_t n = std::min(width, 4094 - first);
    // Both ends of the run go to the nearest pixel edge: rounding the start
    // and the length down each moved the band toward the origin.
    const std::int64_t pos = RoundedDivide(W * first, s.resolution);
    // The length runs to the rounded pixel of position first + n + 1. Example: W=600, resolution
    // 1200, first 100, width 3 gives pos 50 and end round(62400/1200) = 52, so len is 2.
    len = RoundedDivide(W * (first + n + 1), s.resolution) - pos;
    if (offset > 0) {
        // A run that starts in the first LED cell (pos < W/L) is anchored at the entry's first
        // position instead. Its length grows by the pixels between firstPos and the run's own
        // start, so its far end stays where it was.
        if (pos < W / L) {
            start = s.firstPos;
            end = s.lastPos;
            len = len + pos + s.origin - s.firstPos;
            if (s.limitFirstCell && start + len > (L - offset - 1) * W / L) {
                len = s.span;
            }
            return true;
        }
        // A run reaching past the cell L - offset - 1 is cut so it ends at firstPos + span, since
        // its start is pos + origin.
        if (pos + len > (L - offset - 1) * W / L) {
            len = s.span - s.origin - pos + s.firstPos;
        }
    } else if (offset < 0) {
        // With a negative offset the first-cell rule covers the first 1 - offset cells and applies
        // on both sides. The far limit is cell L - 1.
        if (pos < (1 - offset) * W / L) {
            start = s.firstPos;
            end = s.lastPos;
            len = len + pos + s.origin - s.firstPos;
            if (start + len > (L - 1) * W / L) {
                len = s.span;
            }
            return true;
        }
        if (pos + len > (L - 1) * W / L) {
            len = s.span - s.origin - pos + s.firstPos;
        }
    }
    // Otherwise the run starts at its own pixel in the LED area, and its end carries the entry's
    // slant.
    start = pos + s.origin;
    end = s.lastPos - s.firstPos + start;
    return true;
}

}  // namespace

bool FramePath::IntervalToPixelsByResolutionX(std::int32_t offset, const AxisPositionEntry& entry,
                                              std::uint32_t interval, BeamBand& band) const {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t len = 0;
    // A zero resolution or LED count is rejected before ResolutionInterval divides by it.
    if (geometry_.resolutionX == 0 || geometry_.ledCountX == 0 ||
        !ResolutionInterval({geometry_.ledAreaWidth, geometry_.ledCountX, geometry_.resolutionX, geometry_.ledAreaLeft,
                             entry.firstX, entry.lastX, entry.span, false},
                            offset, interval, start, end, len)) {
        LogInvalidInterval(true, interval, offset);
        return false;
    }
    band.start = {static_cast<int>(start), 0};
    band.end = {static_cast<int>(end), geometry_.imageHeight - 1};
    // The length is clamped to -1..width+1, so an empty or negative run reaches BuildShot as a
    // width of 0 or less and is dropped there.
    band.width = static_cast<std::int32_t>(std::clamp<std::int64_t>(len, -1, geometry_.imageWidth + 1));
    return true;
}

bool FramePath::IntervalToPixelsByResolutionY(std::int32_t offset, const AxisPositionEntry& entry,
                                              std::uint32_t interval, BeamBand& band) const {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t len = 0;
    if (geometry_.resolutionY == 0 || geometry_.ledCountY == 0 ||
        !ResolutionInterval({geometry_.ledAreaHeight, geometry_.ledCountY, geometry_.resolutionY, geometry_.ledAreaTop,
                             entry.firstY, entry.lastY, entry.span, true},
                            offset, interval, start, end, len)) {
        LogInvalidInterval(false, interval, offset);
        return false;
    }
    band.start = {0, static_cast<int>(start)};
    band.end = {geometry_.imageWidth - 1, static_cast<int>(end)};
    band.width = static_cast<std::int32_t>(std::clamp<std::int64_t>(len, -1, geometry_.imageHeight + 1));
    return true;
}

namespace {

// The band of each item across the whole image (its shift from the first to
// the last row or column added), widened by a pixel on both sides and cut to
// the image's `size`.
MainIntervalQueue MainIntervalsOfItems(const touchlib::ImageAxisData& shot, std::int64_t delta, std::int64_t size) {
    // Example for the edge rules below: size 600, s=590, len 15 becomes s 589, len 16, and is then
    // capped to len 10, so the interval ends on column 599.
    MainIntervalQueue queue;
    for (const touchlib::ImageAxisItem& item : shot.items) {
        if (item.end <= item.start) {
            continue;
        }
        std::int64_t len = item.end - item.start;
        std::int64_t s = item.start;
        // A non-negative offset keeps the start and moves the end by delta. Otherwise the start
        // moves by delta and the length loses it, so the end stays at item.end.
        if (shot.offset >= 0) {
            len += delta;
        } else {
            s += delta;
            len -= delta;
        }
        // Widens by a pixel to the left. A start of 1 or less goes to 0: s=1 still gains a pixel,
        // and a negative s, say -5 with len 20, loses the part left of 0 and becomes 0 with len
        // 15.
        if (s > 1) {
            --s;
            ++len;
        } else {
            len += s;
            s = 0;
        }
        // Widens by a pixel to the right, but never past the image's last pixel, size - 1.
        if (s + len < size - 1) {
            ++len;
        } else {
            len = size - s - 1;
        }
        queue.push_back({U16(s), U16(len)});
    }
    return queue;
}

}  // namespace

MainIntervalQueue FramePath::MainIntervalsOfShotX(const touchlib::ImageAxisData& shot) const {
    const AxisPositionEntry& entry = tables_.x.PositionEntry(shot.offset);
    // The shot's slant (lastX - firstX) widens each item to the columns the beam covers on any
    // row.
    return MainIntervalsOfItems(shot, entry.lastX - entry.firstX, geometry_.imageWidth);
}

MainIntervalQueue FramePath::MainIntervalsOfShotY(const touchlib::ImageAxisData& shot) const {
    const AxisPositionEntry& entry = tables_.y.PositionEntry(shot.offset);
    return MainIntervalsOfItems(shot, entry.lastY - entry.firstY, geometry_.imageHeight);
}

void FramePath::MergeMainIntervals(MainIntervalQueue& queue, int distance) {
    // An empty or single-interval queue is already merged.
    if (queue.size() < 2) {
        return;
    }
    const auto endOf = [](const MainInterval& i) { return static_cast<int>(i.start) + i.length; };
    // Only the front and back are compared to tell the order, so the queue must be sorted one way
    // or the other. Both branches produce an ascending queue, because a descending one is rebuilt
    // with push_front.
    const bool downwards = queue.front().start > queue.back().start;
    MainIntervalQueue merged;
    MainInterval current = queue.front();
    for (std::size_t i = 1; i < queue.size(); ++i) {
        const MainInterval& next = queue[i];
        if (downwards) {
            if (current.start > endOf(next) + distance) {
                merged.push_front(current);
                current = next;
            } else {
                current = {next.start, U16(std::max(endOf(current), endOf(next)) - next.start)};
            }
        } else if (endOf(current) + distance < next.start) {
            merged.push_back(current);
            current = next;
        } else {
            current.length = U16(std::max(endOf(current), endOf(next)) - current.start);
        }
    }
    if (downwards) {
        merged.push_front(current);
    } else {
        merged.push_back(current);
    }
    queue = std::move(merged);
}

void FramePath::ParseMainAxes(const ShotList& xShots, const ShotList& yShots, int mergeDistance) {
    mainIntervalsX.clear();
    mainIntervalsY.clear();
    // Only the first shot of the main kind on each side is used; later main shots are ignored.
    const auto firstOfKind = [](const ShotList& shots, std::int32_t kind) -> const touchlib::ImageAxisData* {
        const auto it = std::find_if(shots.begin(), shots.end(),
                                     [kind](const touchlib::ImageAxisData& s) { return s.kind == kind; });
        return it == shots.end() ? nullptr : &*it;
    };
    if (const touchlib::ImageAxisData* shot = firstOfKind(xShots, kMainXAxis)) {
        mainIntervalsX = MainIntervalsOfShotX(*shot);
        MergeMainIntervals(mainIntervalsX, mergeDistance);
    }
    if (const touchlib::ImageAxisData* shot = firstOfKind(yShots, kMainYAxis)) {
        mainIntervalsY = MainIntervalsOfShotY(*shot);
        MergeMainIntervals(mainIntervalsY, mergeDistance);
    }
    // When filter_.xAll is set and no main x intervals were found, one interval covers the whole
    // width. The y side works the same with yAll.
    if (mainIntervalsX.empty() && filter_.xAll) {
        mainIntervalsX.push_back({0, U16(geometry_.imageWidth)});
    }
    if (mainIntervalsY.empty() && filter_.yAll) {
        mainIntervalsY.push_back({0, U16(geometry_.imageHeight)});
    }
}

void FramePath::DrawShots(cv::Mat& image) {
    DrawShots(image, axisDataX, axisDataY);
}

void FramePath::DrawShots(cv::Mat& image, const ShotList& xShots, const ShotList& yShots) {
    // Side 0 draws the x shots and side 1 the y shots, each with its own tables and offset step.
    for (int side = 0; side < 2; ++side) {
        const bool xSide = side == 0;
        const BeamSideTables& t = xSide ? tables_.x : tables_.y;
        const std::int32_t step = xSide ? geometry_.axisOffsetStepX : geometry_.axisOffsetStepY;
        for (const touchlib::ImageAxisData& shot : xSide ? xShots : yShots) {
            // A shot whose offset maps to no direction is skipped, since it has no line steps.
            const int index = t.DirectionIndex(shot.offset, step);
            if (index < 0) {
                continue;
            }
            const auto i = static_cast<std::size_t>(index);
            const AxisPositionEntry& entry = t.PositionEntry(shot.offset);
            for (const touchlib::ImageAxisItem& item : shot.items) {
                if (item.start >= item.end) {
                    continue;
                }
                // Each drawn item adds its width times the LED area's extent along the other axis
                // to drawnBeamArea, and counts toward the interval total that the next BeginFrame
                // saves.
                const int width = item.end - item.start;
                if (xSide) {
                    ++drawnIntervalsX;
                    drawnBeamArea += static_cast<std::int64_t>(geometry_.ledAreaHeight) * width;
                    // The beam starts at the item's start on row 0 and ends on the last row,
                    // shifted by the entry's slant. The direction's step and line-start tables
                    // drive the drawing.
                    drawX(image, {item.start, 0}, {entry.lastX - entry.firstX + item.start, geometry_.imageHeight - 1},
                          width, t.lineSteps[i], t.lineStarts[i]);
                } else {
                    ++drawnIntervalsY;
                    drawnBeamArea += static_cast<std::int64_t>(geometry_.ledAreaWidth) * width;
                    drawY(image, {0, item.start}, {geometry_.imageWidth - 1, entry.lastY - entry.firstY + item.start},
                          width, t.lineSteps[i], t.lineStarts[i]);
                }
            }
        }
    }
}

void FramePath::ChooseMainSubstitutes(const ShotList& xShots, const ShotList& yShots) {
    // Picks the shot with items and the smallest absolute offset. On a tie the one with more items
    // wins, and its kind does not matter.
    const auto leastSlanted = [](const ShotList& shots) -> const touchlib::ImageAxisData* {
        const touchlib::ImageAxisData* best = nullptr;
        for (const touchlib::ImageAxisData& shot : shots) {
            if (shot.items.empty()) {
                continue;
            }
            if (best == nullptr || std::abs(shot.offset) < std::abs(best->offset) ||
                (std::abs(shot.offset) == std::abs(best->offset) && shot.items.size() > best->items.size())) {
                best = &shot;
            }
        }
        return best;
    };
    mainIntervalsX.clear();
    mainIntervalsY.clear();
    if (const touchlib::ImageAxisData* shot = leastSlanted(xShots)) {
        mainIntervalsX = MainIntervalsOfShotX(*shot);
        MergeMainIntervals(mainIntervalsX, mainAxisMergeDistance);
    }
    if (const touchlib::ImageAxisData* shot = leastSlanted(yShots)) {
        mainIntervalsY = MainIntervalsOfShotY(*shot);
        MergeMainIntervals(mainIntervalsY, mainAxisMergeDistance);
    }
}

void FramePath::MainIntervalsFromAllShots(const ShotList& xShots, const ShotList& yShots) {
    // Gathers the widened intervals of every shot on one side into one queue.
    const auto all = [this](const ShotList& shots, bool xSide) {
        MainIntervalQueue queue;
        for (const touchlib::ImageAxisData& shot : shots) {
            const MainIntervalQueue one = xSide ? MainIntervalsOfShotX(shot) : MainIntervalsOfShotY(shot);
            queue.insert(queue.end(), one.begin(), one.end());
        }
        // Sorted by start and then by length, because MergeMainIntervals only compares the queue's
        // ends to find its order and joins neighbours.
        std::sort(queue.begin(), queue.end(), [](const MainInterval& a, const MainInterval& b) {
            return a.start != b.start ? a.start < b.start : a.length < b.length;
        });
        if (queue.size() > 1) {
            MergeMainIntervals(queue, mainAxisMergeDistance);
        }
        return queue;
    };
    mainIntervalsX = all(xShots, true);
    mainIntervalsY = all(yShots, false);
}

// Redraws the shots into the retry image and keeps only its most covered pixels in the beam image.
// It returns -1 when there is no retry image of the beam image's size, otherwise the peak
// coverage.
int FramePath::DrawRetryImage(const ShotList& xShots, const ShotList& yShots, int thresholdAxisCount) {
    cv::Mat& retry = tables_.retryImage;
    if (retry.empty() || retry.size() != tables_.beamImage.size()) {
        return -1;
    }
    // The counters are reset here too, so after a retry they hold the retry's drawing, and that is
    // what BeginFrame saves as the previous counts.
    const auto draw = [&] {
        clearStage(retry);
        drawnIntervalsX = drawnIntervalsY = 0;
        drawnBeamArea = 0;
        DrawShots(retry, xShots, yShots);
    };
    int peak = 0;
    if (mainAxisParse) {
        // The main queues are parsed again from these shots only when both were non-empty.
        // Otherwise the least slanted shot of each side stands in for the main axis.
        if (!mainIntervalsX.empty() && !mainIntervalsY.empty()) {
            ParseMainAxes(xShots, yShots, mainAxisMergeDistance);
        } else {
            ChooseMainSubstitutes(xShots, yShots);
        }
        drawWholeBeams = false;
        draw();
        peak = PeakCoverageInCells(retry, mainIntervalsX, mainIntervalsY, thresholdAxisCount);
        // Too little coverage inside the chosen cells: the cells are widened to the intervals of
        // every shot and the image is drawn again.
        if (peak < thresholdAxisCount) {
            MainIntervalsFromAllShots(xShots, yShots);
            draw();
            peak = PeakCoverageInCells(retry, mainIntervalsX, mainIntervalsY, thresholdAxisCount);
        }
    } else {
        // drawWholeBeams makes the main-axis draw functions draw each whole line. It is reset
        // right after so later frames draw by cells again.
        drawWholeBeams = true;
        draw();
        drawWholeBeams = false;
        peak = PeakCoverage(retry, thresholdAxisCount);
    }
    if (peak >= thresholdAxisCount) {
        // Pixels above peak - 1, that is at the peak coverage or more, become 255 and all others
        // 0. Example: with peak 3, a pixel of 3 or more is set and one of 2 is cleared.
        cv::threshold(retry, tables_.beamImage, peak - 1, 255, cv::THRESH_BINARY);
        beamRegions_.AddWhole(tables_.beamImage);
    }
    return peak;
}

void FramePath::DrawRunX(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps) {
    // Steps through every run of the line from its first run. A non-null last run means something
    // was drawn, and the runs are noted in beamRegions_, which clearStage uses to clear the beam
    // image.
    std::uint8_t* first = image.ptr<std::uint8_t>(start.y) + start.x;
    if (const std::uint8_t* last = IncrementRowRuns(0, first, static_cast<int>(steps.size()), width, steps.data())) {
        beamRegions_.AddLineRuns(image, first, last, width, true);
    }
}

void FramePath::DrawRunY(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps) {
    std::uint8_t* first = image.ptr<std::uint8_t>(start.y) + start.x;
    if (const std::uint8_t* last = IncrementColumnRuns(0, first, steps.data(), static_cast<int>(steps.size()), width,
                                                       static_cast<std::ptrdiff_t>(image.step[0]))) {
        beamRegions_.AddLineRuns(image, first, last, width, false);
    }
}

// Draws only the steps of the line that fall within each row interval of mainIntervalsY. The row
// interval's first row and end row are looked up in the line-start table.
void FramePath::DrawRunXMainAxis(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps,
                                 const std::vector<LineStart>& starts) {
    // With whole-beam drawing or filter_.yAll every row counts, so the whole line is drawn.
    if (drawWholeBeams || filter_.yAll) {
        DrawRunX(image, start, width, steps);
        return;
    }
    for (const MainInterval& rows : mainIntervalsY) {
        // An interval starting past the table is beyond the line's rows.
        if (rows.start >= starts.size()) {
            continue;
        }
        const std::size_t endRow = static_cast<std::size_t>(rows.start) + rows.length;
        // An end past the table means the line's last step.
        const int k1 = endRow < starts.size() ? starts[endRow].stepIndex : static_cast<int>(steps.size());
        const LineStart& from = starts[rows.start];
        // The x draw always starts on row 0, so the line's first run is start.x bytes into the
        // image.
        std::uint8_t* const line = image.data + start.x;
        std::uint8_t* first = line + from.byteOffset;
        // The interval holds no step of this line.
        if (from.stepIndex >= k1) {
            continue;
        }
        const Reach reach =
            CellsOnly() ? RunsReach(image, first, LastRunStart(line, first, steps, starts, endRow, from.stepIndex, k1),
                                    width, true, mainIntervalsX)
                        : Reach::kPartly;
        if (reach == Reach::kNone) {
            continue;
        }
        const std::uint8_t* last = IncrementRowRuns(from.stepIndex, first, k1, width, steps.data());
        // Runs inside one cell are cleared with the cell, which the post-draw pass notes.
        if (reach == Reach::kPartly) {
            beamRegions_.AddLineRuns(image, first, last, width, true);
        }
    }
}

void FramePath::DrawRunYMainAxis(cv::Mat& image, cv::Point start, int width, const std::vector<std::int32_t>& steps,
                                 const std::vector<LineStart>& starts) {
    const auto stride = static_cast<std::ptrdiff_t>(image.step[0]);
    if (drawWholeBeams || filter_.xAll) {
        DrawRunY(image, start, width, steps);
        return;
    }
    for (const MainInterval& columns : mainIntervalsX) {
        // Same as the x case with roles swapped: column intervals of mainIntervalsX pick the
        // steps, and reach is tested against the row intervals of mainIntervalsY.
        if (columns.start >= starts.size()) {
            continue;
        }
        const std::size_t endColumn = static_cast<std::size_t>(columns.start) + columns.length;
        const int k1 = endColumn < starts.size() ? starts[endColumn].stepIndex : static_cast<int>(steps.size());
        const LineStart& from = starts[columns.start];
        // The y draw always starts in column 0, so the line begins at the start of row start.y.
        std::uint8_t* const line = image.data + start.y * stride;
        std::uint8_t* first = line + from.byteOffset;
        if (from.stepIndex >= k1) {
            continue;
        }
        const Reach reach = CellsOnly() ? RunsReach(image, first,
                                                    LastRunStart(line, first, steps, starts, endColumn,
                                                                 from.stepIndex, k1),
                                                    width, false, mainIntervalsY)
                                        : Reach::kPartly;
        if (reach == Reach::kNone) {
            continue;
        }
        const std::uint8_t* last = IncrementColumnRuns(from.stepIndex, first, steps.data(), k1, width, stride);
        // Runs inside a single cell are not noted; the cell rectangle noted in PostDrawInCells
        // covers them.
        if (reach == Reach::kPartly) {
            beamRegions_.AddLineRuns(image, first, last, width, false);
        }
    }
}

void FramePath::PostDrawWhole() {
    // The differenced beam image is noted whole, so the next clearStage clears all of it.
    DifferenceImage(tables_.beamImage, tables_.coverageImage);
    beamRegions_.AddWhole(tables_.beamImage);
}

void FramePath::PostDrawInCells() {
    DifferenceImageInRanges(tables_.beamImage, tables_.coverageImage, mainIntervalsX, mainIntervalsY);
    // Each cell of the main row and column intervals is noted, which also covers the runs the draw
    // skipped noting.
    for (const MainInterval& y : mainIntervalsY) {
        for (const MainInterval& x : mainIntervalsX) {
            beamRegions_.Add(tables_.beamImage, cv::Rect(x.start, y.start, x.length, y.length));
        }
    }
}

void FramePath::PostDrawFrog() {
    // The copy is taken before differencing, so frogCurrentImage keeps the drawing as drawn.
    tables_.beamImage.copyTo(tables_.frogCurrentImage);
    DifferenceImage(tables_.beamImage, tables_.coverageImage);
    beamRegions_.AddWhole(tables_.beamImage);
}

// Finds or builds the cached band of one edge beam. values[0] and values[2] are x positions and
// values[1] and values[3] are y positions of the beam's two ends; each is an LED index, or -1 or
// the LED count for the image's edges. The position on the record's own side, an LED index there,
// picks the band's cache slot.
bool FramePath::ResolveEdgeBeam(BeamSideTables& side, bool xSide, int axis, const std::int16_t (&values)[4],
                                EdgeBeam& beam) {
    const int ledsX = geometry_.ledCountX;
    const int ledsY = geometry_.ledCountY;
    const int own = xSide ? ledsX : ledsY;
    const int key = values[xSide ? 0 : 1];
    const auto a = static_cast<std::size_t>(axis);
    // The slot must exist in both caches, and each side needs LED count + 2 position functions,
    // because positions run from -1 to the LED count.
    if (key < 0 || key >= own || a >= side.edgeGeometry.size() || a >= side.edgeLineTables.size() ||
        static_cast<std::size_t>(key) >= side.edgeGeometry[a].size() ||
        static_cast<std::size_t>(key) >= side.edgeLineTables[a].size() ||
        tables_.x.positionFunctions.size() != static_cast<std::size_t>(ledsX) + 2 ||
        tables_.y.positionFunctions.size() != static_cast<std::size_t>(ledsY) + 2) {
        return false;
    }
    // Even positions are checked against the x LED count and odd positions against the y LED
    // count.
    for (int v = 0; v < 4; ++v) {
        if (values[v] < -1 || values[v] > (v % 2 == 0 ? ledsX : ledsY)) {
            return false;
        }
    }
    EdgeBandEntry& band = side.edgeGeometry[a][static_cast<std::size_t>(key)];
    EdgeLineTable& lines = side.edgeLineTables[a][static_cast<std::size_t>(key)];
    const std::array<std::int16_t, 4> given{values[0], values[1], values[2], values[3]};
    // A slot is rebuilt only when it has never been filled or the beam's values changed. An
    // unchanged beam reuses its corners and line tables.
    if (band.pending || band.values != given) {
        // A position names an LED cell, whose near and far edge the two
        // boundaries pass; the frame's edges (-1 and the LED count) are the
        // same for both.
        const auto corner = [&](int position, bool xAxis, bool farEdge) {
            const int leds = xAxis ? ledsX : ledsY;
            const std::int32_t origin = xAxis ? geometry_.ledAreaLeft : geometry_.ledAreaTop;
            const std::int32_t size = xAxis ? geometry_.imageWidth : geometry_.imageHeight;
            const bool imageEdge = position < 0 || position >= leds;
            const PositionFunction& convert =
                (xAxis ? tables_.x : tables_.y).positionFunctions[static_cast<std::size_t>(position + 1)];
            // positionFunctions[p + 1] applied to p gives the near edge of cell p. Applied to p +
            // 1 it gives the far edge, which is the near edge of the next cell. Example: 6 pixels
            // per LED, origin 15, cell 9 has near 69 and far 75.
            const std::int32_t pixel = convert(farEdge && !imageEdge ? position + 1 : position, origin, size);
            // Corners are clamped into the image, so a far edge of the last cell past the image
            // stays on its last pixel.
            return std::clamp<std::int32_t>(pixel, 0, size - 1);
        };
        const cv::Point startNear(corner(values[0], true, false), corner(values[1], false, false));
        const cv::Point startFar(corner(values[0], true, true), corner(values[1], false, true));
        const cv::Point endNear(corner(values[2], true, false), corner(values[3], false, false));
        const cv::Point endFar(corner(values[2], true, true), corner(values[3], false, true));
        // Where the cells of the two ends open towards the corner between
        // their sides in opposite senses, near joins far, so that the two
        // boundaries do not cross.
        const bool crossed = SegmentsCross(startNear, endNear, startFar, endFar) &&
                             !SegmentsCross(startNear, endFar, startFar, endNear);
        // F joins the near corners and G the far ones, unless they cross. Then each boundary joins
        // a near corner to a far one.
        band.f0 = startNear;
        band.f1 = crossed ? endFar : endNear;
        band.g0 = startFar;
        band.g1 = crossed ? endNear : endFar;
        band.values = given;
        band.pending = false;
        // The line tables belong to the old corners, so they are emptied and rebuilt below.
        lines.first.clear();
        lines.second.clear();
    }
    if (lines.first.empty() || lines.second.empty()) {
        const int s = xSide ? 0 : 1;
        // Each table lists, per row (x side) or column (y side), the boundary's first coordinate
        // met along it. ClipBandToInterval reads these tables to place its cut points.
        BuildEdgeLineTable(band.f0, band.f1, s, tables_.beamImage, lines.first);
        BuildEdgeLineTable(band.g0, band.g1, s, tables_.beamImage, lines.second);
    }
    // The beam points into the side tables' vectors, so it stays valid only while those vectors
    // are not resized.
    beam = {&band, &lines};
    return true;
}

void FramePath::EdgeBeamPass(const AxisRecord* records, int count) {
    cv::Mat& image = tables_.beamImage;
    // Every x and y record is used here, whether Accepted passes it or not.
    for (int i = 0; i < count; ++i) {
        const AxisRecord& r = records[i];
        const bool xSide = r.kind == kMainXAxis || r.kind == kOtherXAxis;
        if (!xSide && r.kind != kMainYAxis && r.kind != kOtherYAxis) {
            continue;
        }
        BeamSideTables& side = xSide ? tables_.x : tables_.y;
        // A record whose offset maps to no axis has no band caches and is skipped.
        const int axis = side.AxisIndex(r.offset, xSide ? geometry_.axisOffsetStepX : geometry_.axisOffsetStepY);
        if (axis < 0) {
            continue;
        }
        for (const bool firstList : {true, false}) {
            // The counts come from the record and are clamped to the storage size, so a bad count
            // reads no item past kMaxEdgeItems.
            const int n = std::clamp<int>(firstList ? r.firstEdgeCount : r.secondEdgeCount, 0,
                                          static_cast<int>(kMaxEdgeItems));
            // edgeBeams_ is reused for each list and holds only that list's beams when the stage
            // runs.
            edgeBeams_.clear();
            for (int k = 0; k < n; ++k) {
                EdgeBeam beam;
                if (ResolveEdgeBeam(side, xSide, axis, firstList ? r.firstEdges[k] : r.secondEdges[k], beam)) {
                    edgeBeams_.push_back(beam);
                }
            }
            // Side 0 is x and side 1 is y. The bands of y-side records with a non-negative offset
            // have their first line to the right of the second, so the swapped fill is used for
            // them.
            modelSevenStage(xSide ? 0 : 1, image, edgeBeams_, !xSide && r.offset >= 0);
        }
    }
}

// Every resolved band is cleared whole, boundaries included. kEdgeMark marks the second boundary
// during the fill, and the mask never holds that value.
void FramePath::ClearEdgeBands(int, cv::Mat& image, const EdgeBeamList& beams, bool swapped) {
    for (const EdgeBeam& beam : beams) {
        (swapped ? FillBetweenLinesSwapped : FillBetweenLines)(image, beam.band->First(), beam.band->Second(),
                                                                ClearPixel, kEdgeMark);
    }
}

// Clears each band only inside the cells. The band is cut to each interval of the other axis, and
// a cut part is cleared only when its own-side extent meets one of the own-side intervals.
void FramePath::ClearEdgeBandsInCells(int side, cv::Mat& image, const EdgeBeamList& beams, bool swapped) {
    const MainIntervalQueue& own = side == 0 ? mainIntervalsX : mainIntervalsY;
    const MainIntervalQueue& other = side == 0 ? mainIntervalsY : mainIntervalsX;
    for (const EdgeBeam& beam : beams) {
        for (const MainInterval& interval : other) {
            // The cut works on a copy, so the cached band keeps its full length for the other
            // intervals and later frames.
            EdgeBandEntry clipped = *beam.band;
            if (ClipBandToInterval(clipped, side, *beam.lines, interval) && !BandMissesIntervals(clipped, side, own)) {
                (swapped ? FillBetweenLinesSwapped : FillBetweenLines)(image, clipped.First(), clipped.Second(),
                                                                        ClearPixel, kEdgeMark);
            }
        }
    }
}

}  // namespace KX_MT_Service
