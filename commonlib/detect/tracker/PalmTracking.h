#pragma once

#include "commonlib/detect/tracker/CBlobTracker.h"
#include "commonlib/detect/tracker/PalmGroup.h"
#include "commonlib/detect/tracker/TrackingAlgorithms.h"

#include <cstdint>
#include <utility>
#include <vector>

// Tracking in hand groups: a group that keeps the shape of a hand near the
// screen's edge becomes a palm, whose fingers move with the hand.
namespace touchlib {

void TrackPalm(CBlobTracker& tracker);

// Groups per frame that take part in linking; the link table is this square.
inline constexpr std::size_t kMaxLinkedGroups = 128;

bool BoxGapBelow(const FloatBox& a, const FloatBox& b, double distance);
FloatBox BoxUnion(const FloatBox& a, const FloatBox& b);
FloatBox BoxOf(const CBlob& blob);
std::vector<PalmGroup> GroupBlobs(const std::vector<CBlob>& blobs, double radius);
FloatBox FingerBoundingBox(const std::vector<CFinger>& fingers);
void UpdateGroupBox(const std::vector<CFinger>& fingers, PalmGroup& group);

// The hand checks; `tracker` gives the accept rectangle, the minimum blob side
// and the palm settings.
void ConfirmPalm(const CBlobTracker& tracker, PalmGroup& group, std::vector<CFinger>& fingers);
bool LooksLikeHand(const CBlobTracker& tracker, PalmGroup& group, std::vector<CFinger>& fingers);
void SplitWideBlobs(std::vector<CFinger>& fingers, float meanArea, double minBlobSide);
void TrimHandRow(std::vector<CFinger>& fingers, const PalmGroup& group);
bool IsNearRectangle(const CFinger& a, const CFinger& b, const CFinger& c, const CFinger& e);
void DropSmallBlobs(std::vector<CFinger>& fingers, float meanArea, double minBlobGap);
// The fingers in walk order and one turn value per finger; false when the walk
// does not come back to its start within one step per finger.
bool WalkFingers(std::vector<CFinger>& fingers, std::vector<float>& turns);

MatchResult PalmMatch(const CBlobTracker& tracker, PalmGroup& previousGroup, std::vector<CFinger>& previous,
                      std::vector<CFinger>& current, PalmGroup& group);

struct Vec2 {
    float x = 0;
    float y = 0;
};
Vec2 UnitVector(Vec2 a, Vec2 b);
float VectorAngle(Vec2 v);
float MeanAngle(const std::vector<CFinger>& fingers, Vec2 centre);
Vec2 RotateAbout(Vec2 point, Vec2 centre, float degrees);

}  // namespace touchlib
