#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Turns a point of a width x height square in place.
using PointTransform = void (*)(double& x, double& y, double width, double height);
// Turns a width and height in place.
using ExtentTransform = void (*)(double& width, double& height);

void IdentityTransform(double& x, double& y, double width, double height);
void RotateQuarter(double& x, double& y, double width, double height);
void RotateHalf(double& x, double& y, double width, double height);
void RotateThreeQuarters(double& x, double& y, double width, double height);
void IdentityExtent(double& width, double& height);
void SwapExtent(double& width, double& height);

// Side of the touch square: x to the right, y downwards, 0..32768.
constexpr double kTouchSquareSide = 32768.0;

// Where touch points go on the desktop, one record for the process.
struct ScreenGeometry {
    std::int32_t outputAreaMode = 1;  // 0 the whole virtual screen, 1 the primary screen
    std::int32_t areaX = 0;
    std::int32_t areaY = 0;
    std::int32_t areaWidth = 0;
    std::int32_t areaHeight = 0;
    double pixelsPerTouchX = 0.0;
    double pixelsPerTouchY = 0.0;
    double touchPerPixelX = 0.0;
    double touchPerPixelY = 0.0;
    PointTransform forwardTransform = IdentityTransform;
    PointTransform inverseTransform = IdentityTransform;
    ExtentTransform extentTransform = IdentityExtent;
    std::int32_t physicalWidthMm = 700;
    std::int32_t physicalHeightMm = 394;
    double touchUnit = 59.0;
};

// A copy of the process-wide geometry, taken in one step: the writers replace
// area, factors and transforms together, so a reader never sees half a change.
// The first call sizes the area to the primary display.
ScreenGeometry GetScreenGeometry();

// Writes the output-area mode; UpdateScreenMetrics applies it.
void SetOutputAreaMode(std::int32_t mode);
// Stores the touch frame's size; the touch unit becomes 65536 / (width + height)
// as an integer quotient. Sizes below 1 mm are refused (false).
bool SetPhysicalSizeMm(std::int32_t widthMm, std::int32_t heightMm);

// Recomputes the area and its factors from the output-area mode.
void UpdateScreenMetrics();
// The rotation of the primary display as 0 to 3 (0, 90, 180, 270 degrees).
bool QueryDisplayOrientation(int& code);
// UpdateScreenMetrics, then the transforms for the display's rotation (identity
// when the touch frame is not bound to the display).
void UpdateOrientationTransform(bool boundToDisplay);

// The forward (or inverse) transform on the touch square, results truncated.
void RotateToDisplayOrientation(std::int32_t& x, std::int32_t& y);
void RotateFromDisplayOrientation(std::int32_t& x, std::int32_t& y);

// Touch point to a desktop pixel of the output area.
void MapToScreenPixels(std::int32_t& x, std::int32_t& y);
// The same for coordinates taken as unsigned, through 64-bit products.
void MapToScreenPixelsUnsigned(std::uint32_t& x, std::uint32_t& y);
// Touch extent to pixels; no origin.
void MapExtentToScreenPixels(std::int32_t& width, std::int32_t& height);
// Desktop pixel back to the touch square.
void PixelsToTouchSpace(std::int32_t& x, std::int32_t& y);

// The same mappings on a geometry the caller holds, so that several points are
// mapped with one copy.
void MapToScreenPixels(const ScreenGeometry& g, std::int32_t& x, std::int32_t& y);
void MapToScreenPixelsUnsigned(const ScreenGeometry& g, std::uint32_t& x, std::uint32_t& y);
void MapExtentToScreenPixels(const ScreenGeometry& g, std::int32_t& width, std::int32_t& height);
void PixelsToTouchSpace(const ScreenGeometry& g, std::int32_t& x, std::int32_t& y);

}  // namespace KX_MT_Service
