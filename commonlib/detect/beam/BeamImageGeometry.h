#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Pixel x of the beam image covers [x, x + 1) of the image's plane: a blob's
// pixel-index position lies this far before the place it stands for.
constexpr float kPixelCentre = 0.5f;

// The beam image's geometry as set-up derives it from the frame's property.
// The values before the first property are those of a fresh screen.
struct BeamImageGeometry {
    std::uint16_t ledCountX = 0;
    std::uint16_t ledCountY = 0;
    std::uint16_t axisCountX = 0;
    std::uint16_t axisCountY = 0;
    std::int32_t axisOffsetStepX = 0;
    std::int32_t axisOffsetStepY = 0;
    // The property's resolutions; only frames without LED geometry use them.
    std::uint16_t resolutionX = 0;
    std::uint16_t resolutionY = 0;
    std::int32_t imageWidth = 800;
    std::int32_t imageHeight = 450;
    std::int32_t physicalWidth = 0;  // millimetres
    std::int32_t physicalHeight = 0;
    std::int32_t pixelsPerLed = 6;
    double ledPitchX = 5.4;  // millimetres per LED
    double ledPitchY = 5.4;
    double ratioToPhysical = 0.8;  // pixels per millimetre without LED geometry
    std::int32_t ledAreaWidth = 800;
    std::int32_t ledAreaHeight = 450;
    std::int32_t ledAreaLeft = 0;
    std::int32_t ledAreaTop = 0;
    std::int32_t bezelLeft = 0;
    std::int32_t bezelTop = 0;
    std::int32_t bezelWidthSum = 0;
    std::int32_t bezelHeightSum = 0;
};

// Which scan directions of each side the tables are built for and a frame's
// records are taken from: offsets in [acceptLow, acceptHigh], ends included.
struct AxisFilter {
    bool xAll = false;
    bool yAll = false;
    bool xOnlyMain = false;
    bool yOnlyMain = false;
    bool useAcceptRange = false;
    std::int32_t acceptRangeXMin = 0;
    std::int32_t acceptRangeXMax = 0;
    std::int32_t acceptRangeYMin = 0;
    std::int32_t acceptRangeYMax = 0;
    std::int32_t acceptLowX = 0;
    std::int32_t acceptHighX = 0;
    std::int32_t acceptLowY = 0;
    std::int32_t acceptHighY = 0;
    std::int32_t minAxisCount = 0;

    bool AcceptsX(std::int32_t offset) const { return offset >= acceptLowX && offset <= acceptHighX; }
    bool AcceptsY(std::int32_t offset) const { return offset >= acceptLowY && offset <= acceptHighY; }
};

}  // namespace KX_MT_Service
