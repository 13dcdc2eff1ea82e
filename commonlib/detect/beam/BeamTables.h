#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

#include "commonlib/detect/beam/AxisTable.h"
#include "commonlib/detect/beam/EdgeBands.h"
#include "commonlib/detect/beam/LineWalks.h"
#include "commonlib/detect/beam/BeamImageGeometry.h"

namespace KX_MT_Service {

// The first beam of a direction: where it crosses the image's first and last
// row (x) or column (y), and the width across the direction of the band that
// all its beams cover.
struct AxisPositionEntry {
    std::int32_t firstX = 0;
    std::int32_t firstY = 0;
    std::int32_t lastX = 0;
    std::int32_t lastY = 0;
    std::int32_t span = 0;
    bool operator==(const AxisPositionEntry&) const = default;
};

// (offset d, first LED position f, end position e, resolution - 1) -> the
// direction's first beam, for the LED positions f to e.
using BeamLineFunction = std::function<AxisPositionEntry(int d, int f, int e, int r)>;

AxisPositionEntry BeamLineXByLed(const BeamImageGeometry& g, int d, int f, int e, int r);
AxisPositionEntry BeamLineYByLed(const BeamImageGeometry& g, int d, int f, int e, int r);
// Frames without LED geometry place beams in resolution units across the LED
// area; the resolution and LED count must not be 0.
AxisPositionEntry BeamLineXByResolution(const BeamImageGeometry& g, int d, int f, int e, int r);
AxisPositionEntry BeamLineYByResolution(const BeamImageGeometry& g, int d, int f, int e, int r);

// The tables of one side's directions.
struct BeamSideTables {
    std::vector<std::int32_t> axisOffsets;
    std::int32_t axisPositionBase = 0;
    std::vector<AxisPositionEntry> axisPositions;  // by offset + base
    std::vector<double> axisSlopes;                // by axis index
    std::vector<std::vector<std::int32_t>> lineSteps;
    std::vector<std::vector<LineStart>> lineStarts;  // only with main-axis parsing
    // Model 0x07 only: the position functions of the side's LED positions, and
    // per axis index and LED position the cached band of an edge beam and its
    // line table, filled as frames need them.
    std::vector<PositionFunction> positionFunctions;
    std::vector<std::vector<EdgeBandEntry>> edgeGeometry;
    std::vector<std::vector<EdgeLineTable>> edgeLineTables;

    // The axis index of the direction with `offset`; -1 when the side has no
    // such direction (an offset between two directions, or out of range).
    int AxisIndex(std::int32_t offset, std::int32_t step) const;
    // The same for a direction that has tables.
    int DirectionIndex(std::int32_t offset, std::int32_t step) const;
    const AxisPositionEntry& PositionEntry(std::int32_t offset) const;
};

// The per-direction line tables, the coverage image and the screen's other
// beam images. Everything is rebuilt from the geometry at each property.
class BeamTables {
public:
    BeamSideTables x;
    BeamSideTables y;

    cv::Mat coverageImage;
    cv::Mat beamImage;
    cv::Mat retryImage;
    cv::Mat frogDiffImage;
    cv::Mat frogCurrentImage;
    cv::Mat frogPreviousImage;

    BeamLineFunction beamToLineX;
    BeamLineFunction beamToLineY;
    // Marks the coverage image once its bands are drawn.
    std::function<void(cv::Mat& coverage)> coverageStage;

    // Offsets of every direction, the accepted ranges (which may set the
    // filter's all and only-main flags), the axis-position tables and, for
    // model 0x07, empty edge-beam caches.
    bool SetupAxisAcceptRanges(const BeamImageGeometry& geometry, AxisFilter& filter, bool model07 = false);
    // False when an image cannot be made; the images made before stay.
    bool CreateImages(const BeamImageGeometry& geometry, bool withRetryImage);
    void ReleaseImages();
    // Lines, slopes, step lists and projection rows of every accepted
    // direction, and the marked coverage image. False when the coverage image
    // is missing or a direction's first beam has no beams or leaves the image
    // (that direction then has no tables).
    bool BuildLineTables(const BeamImageGeometry& geometry, const AxisFilter& filter, bool mainAxisParse,
                         touchlib::AxisTable& xTable, touchlib::AxisTable& yTable);
    bool BuildAxisLinesX(const BeamImageGeometry& geometry, const AxisFilter& filter, bool mainAxisParse,
                         touchlib::AxisTable& table);
    bool BuildAxisLinesY(const BeamImageGeometry& geometry, const AxisFilter& filter, bool mainAxisParse,
                         touchlib::AxisTable& table);
};

}  // namespace KX_MT_Service
