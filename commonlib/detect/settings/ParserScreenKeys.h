#pragma once

#include <cstdint>
#include <optional>

namespace KX_MT_Service {

// Display orientation and axis reversal indexes of the `parser` element.
enum ScreenOrientation : std::int32_t {
    kOrientationLandscape = 0,
    kOrientationPortrait = 1,
    kOrientationLandscapeFlipped = 2,
    kOrientationPortraitFlipped = 3,
};
enum ScreenReverse : std::int32_t {
    kReverseNone = 0,
    kReverseOnlyX = 1,
    kReverseOnlyY = 2,
    kReverseBothXY = 3,
};

enum class BlobBoxAlgorithm {
    MinRect,
    Barycenter,
};

// Keys of the parser configuration that belong to the screen object and its
// tracker rather than to the settings record. The readers fill only what the
// configuration sets; the screen assigns every filled value to its field and
// leaves the others as they are. Reading a per-frame section after the `parser`
// element overwrites what both set, as assigning twice would.
struct ParserScreenKeys {
    struct AcceptRange {
        std::int32_t xMin = 0;
        std::int32_t xMax = 0;
        std::int32_t yMin = 0;
        std::int32_t yMax = 0;
    };

    std::optional<bool> smooth;
    std::optional<std::int32_t> upWaitFrameCount;    // the tracker's
    std::optional<std::int32_t> orientation;         // ScreenOrientation
    std::optional<std::int32_t> reverse;             // ScreenReverse
    std::optional<double> maxLengthWidthRatio;       // the tracker's
    std::optional<BlobBoxAlgorithm> blobBoxAlgorithm;  // the tracker's
    std::optional<bool> frogCapture;
    std::optional<std::int32_t> frogBlobLimit;       // the tracker's
    std::optional<std::uint8_t> minCoverAxisCount;
    std::optional<std::int32_t> frogBlobClassRadius;
    std::optional<std::int32_t> minAxisCount;
    std::optional<bool> useAcceptRange;
    std::optional<AcceptRange> acceptRange;
    std::optional<bool> xAll;
    std::optional<bool> yAll;
    std::optional<bool> xOnlyMain;
    std::optional<bool> yOnlyMain;
    std::optional<std::int32_t> dispatchInterpolateCount;
    // Set when the configuration asks for the output dispatcher; the screen
    // starts it (or only takes the new period when it runs already).
    std::optional<std::int32_t> dispatchPeriod;
    std::optional<bool> optimizeEdgeReflection;
};

}  // namespace KX_MT_Service
