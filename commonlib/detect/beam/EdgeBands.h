#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "commonlib/detect/beam/BeamDrawing.h"

namespace KX_MT_Service {

// Model 0x07 reports the beams that leave the frame through a neighbouring
// side (edge beams) by the positions of their two ends; a lit one proves its
// band free of touches, and the edge-beam pass clears that band in the mask.

// (position, origin, image size) -> pixel along one side of the image.
using PositionFunction = std::function<std::int32_t(std::int32_t position, std::int32_t origin, std::int32_t size)>;

std::int32_t NearImageEdge(std::int32_t position, std::int32_t origin, std::int32_t size);
std::int32_t FarImageEdge(std::int32_t position, std::int32_t origin, std::int32_t size);
// The near edge of LED cell `index` (read as a signed 16-bit value).
std::int32_t LedIndexToPixel(std::int32_t pixelsPerLed, std::int32_t index, std::int32_t origin, std::int32_t size);
// A side's functions: element p + 1 converts LED position p, so the positions
// -1 and `ledCount` give the image's near and far edge.
std::vector<PositionFunction> PositionFunctions(int ledCount, std::int32_t pixelsPerLed);

// One boundary line of a band.
struct BoundaryLine {
    cv::Point start;
    cv::Point end;
};

// The band of one edge beam: between the first boundary F (f0 -> f1) and the
// second G (g0 -> g1). `values` are the beam's four values it was computed from.
struct EdgeBandEntry {
    bool pending = true;
    cv::Point f0;
    cv::Point f1;
    cv::Point g0;
    cv::Point g1;
    std::array<std::int16_t, 4> values{};

    BoundaryLine First() const { return {f0, f1}; }
    BoundaryLine Second() const { return {g0, g1}; }
};

// Per row (x side) or column (y side) from the boundary's lowest, the first
// coordinate of F (`first`) and of G (`second`) met along the line.
struct EdgeLineTable {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> second;
};

using PixelFunction = void (*)(std::uint8_t& pixel);
void ClearPixel(std::uint8_t& pixel);

// Applies `fn` to every pixel of the band between F and G, both boundaries
// included, row by row from F rightwards up to G; F must lie left of G on each
// row. G's pixels are marked with `mark` meanwhile, so `mark` must be a value
// the band does not hold; a row without G ends at the image's edge.
void FillBetweenLines(cv::Mat& image, BoundaryLine f, BoundaryLine g, PixelFunction fn, std::uint8_t mark);
// The same for bands whose first line lies right of the second.
void FillBetweenLinesSwapped(cv::Mat& image, BoundaryLine f, BoundaryLine g, PixelFunction fn, std::uint8_t mark);

// Cuts the band to the rows (side 0) or columns (side 1) of `interval` where
// both boundaries reach them, from the line table of its uncut boundaries.
// False, with `band` unchanged, when neither end of the interval cuts it.
bool ClipBandToInterval(EdgeBandEntry& band, int side, const EdgeLineTable& lines, MainInterval interval);
// True when the band's extent across its own side (x for side 0) meets no
// interval of `queue`.
bool BandMissesIntervals(const EdgeBandEntry& band, int side, const MainIntervalQueue& queue);

}  // namespace KX_MT_Service
