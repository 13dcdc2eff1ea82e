#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/detect/beam/BeamImageGeometry.h"
#include "commonlib/detect/settings/ParserScreenKeys.h"
#include "commonlib/detect/settings/ParserSettings.h"
#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service {

// What set-up needs to know of the frame besides its property.
struct FrameModel {
    std::uint16_t firmware = 0;
    std::uint16_t build = 0;
    bool ledGeometry = false;
    bool model07 = false;
    bool frameTimestamp = false;
};

// A rectangle by its edges, in pixels.
struct EdgeRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const EdgeRect&) const = default;
};

// The tracker's, smoother's and filters' values in pixels and output units, as
// set-up converts them from the parser settings' millimetres.
struct DetectionSetup {
    // Pixels per millimetre for areas (k) and lengths (k2); output units per
    // millimetre (u).
    float k = 0;
    double k2 = 0;
    double u = 0;

    TrackerSettings tracker;  // palm_group_radius, min_blob_gap, max_finger_dis in pixels
    std::int32_t confirmAlgorithm = kConfirmNone;
    float fingerSizeX = 0;
    float fingerSizeY = 0;
    bool minBlobSideSet = false;
    float minBlobSide = 0;
    EdgeRect marginRect;
    double blobClassRadius = 0;
    double blobClassRadius2 = 0;
    std::int32_t blobCountPerClass = 0;
    std::int32_t blobCountPerClass2 = 0;
    bool useAcceleration = false;
    std::int32_t accelerationLimit = 0;
    std::int32_t speedLimit = 0;
    std::vector<EdgeRect> exclusionRects;
    EdgeRect acceptRect;
    bool acceptRectOn = false;
    std::int32_t blobClassRadiusPx = 400;  // squared
    double clusterRadiusPx = 0;
    std::int32_t mainAxisMergeDistance = 4;
    float twoPointsGapX = 0;
    float twoPointsGapY = 0;
    bool twoPointsOptimize = false;
    bool rescueTwoCloseBlobs = false;
    float closeBlobDistance = 0;
    float minAreaRatioForOneLargeBlob = 0;
    ParserSettings::RetrieveTwoFingers retrieve;  // lengths in pixels
    std::int32_t maxTouchCount = 64;
    ParserSettings::Smooth smooth;          // distances in output units
    ParserSettings::AntiJitter antiJitter;  // distances in output units
    ParserSettings::PalmRejector palm;      // lengths in pixels
    bool mergeBrokenBlobs = false;
    float mergeDistance = 0;
};

// Largest beam image set-up makes; a property asking for more is refused.
constexpr std::int32_t kMaxImageSide = 16384;
constexpr std::int64_t kMaxImagePixels = 32LL * 1024 * 1024;

// Step 12 to 16 of set-up: the physical size and the image geometry. The
// counts, offset steps and resolutions are taken from the property as they are.
// False, with the reason in `why`, when the frame's values cannot give a usable
// image (for example a zero length on a frame without LED geometry, a zero
// resolution or pitch, or an image beyond the limits above); `geometry` may then
// be partly filled.
bool ComputeScreenGeometry(const HardwareProperty& property, const FrameModel& model, const ParserSettings& settings,
                           BeamImageGeometry& geometry, std::string& why);
// Its two halves: the counts and the physical size, then the image geometry.
bool ComputePhysicalSize(const HardwareProperty& property, const FrameModel& model, const ParserSettings& settings,
                         BeamImageGeometry& geometry, std::string& why);
bool ComputeImageGeometry(const HardwareProperty& property, const FrameModel& model, const ParserSettings& settings,
                          BeamImageGeometry& geometry, std::string& why);

// The margins around the LED area in millimetres, from the property and the
// parser's assembly margin.
struct FrameMargins {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
};
FrameMargins MarginsOf(const HardwareProperty& property, const ParserSettings& settings);

// The converted values of a configured geometry (physical size and image size
// above 0). `frogBlobClassRadius` is the screen's frog-capture class radius.
DetectionSetup ComputeDetectionSetup(const HardwareProperty& property, const FrameModel& model,
                                     const ParserSettings& settings, std::int32_t frogBlobClassRadius,
                                     const BeamImageGeometry& geometry, float nominalFrameInterval);

// The most touches the frame reports: the firmware's low byte read as two
// decimal digits (0x80 stays 128), 2 for serials beginning with "tw" in any
// case, 64 instead of 0.
std::int32_t MaxTouchCountOf(std::uint16_t firmware, const std::string& serial);

// The property's serial text: the bytes up to the first NUL, at most 12.
std::string PropertySerial(const HardwareProperty& property);

}  // namespace KX_MT_Service
