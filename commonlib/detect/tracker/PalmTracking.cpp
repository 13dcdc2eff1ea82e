/*
 * Groups a frame's blobs into hand groups by box proximity, decides over several frames whether a
 * group is a palm, and matches each group's fingers to the previous frame's. TrackPalm is the
 * entry point: it groups the blobs, links the previous groups to the current ones by box gap, and
 * walks each connected set of links once. A single group that continues a single group inherits
 * its palm flag, merged flag, counters and velocity, and runs through ConfirmPalm. It is then
 * matched by PalmMatch if the previous group was a palm, or by KmMatch if not. At the end the
 * result is capped at maxTouchCount, members are rewritten as finger indices and the groups are
 * pushed onto frame.palmHistory, where the next frame reads them as its previous groups.
 */
#include "commonlib/detect/tracker/PalmTracking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace touchlib {

namespace {

// Turn threshold for dot products of unit vectors: a magnitude above 0.5 means the two directions
// are less than 60 degrees apart or more than 120 degrees apart.
constexpr float kCos60 = 0.5f;

Vec2 CentreOf(const CBlob& blob) {
    return {blob.centerX, blob.centerY};
}

float Dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}

// Centre-to-centre distance; box sizes play no part.
float Distance(const CBlob& a, const CBlob& b) {
    return std::hypot(a.centerX - b.centerX, a.centerY - b.centerY);
}

float Projection(const CBlob& blob, Vec2 direction) {
    return Dot(CentreOf(blob), direction);
}

// Shifts the centre and the box together so they stay consistent; the bound fields are left as
// they are.
void MoveBlob(CBlob& blob, float dx, float dy) {
    blob.centerX += dx;
    blob.centerY += dy;
    blob.boxLeft += dx;
    blob.boxRight += dx;
    blob.boxTop += dy;
    blob.boxBottom += dy;
}

// Returns 0 for no fingers, which callers then pass on as the mean area.
float MeanArea(const std::vector<CFinger>& fingers) {
    if (fingers.empty()) {
        return 0;
    }
    float sum = 0;
    for (const CFinger& f : fingers) {
        sum += f.area;
    }
    return sum / static_cast<float>(fingers.size());
}

// Selection sort by `key`, the first smallest taken each time.
template <typename Key>
void SelectionSort(std::vector<CFinger>& fingers, Key key) {
    // Among equal keys, the earliest one is taken first. The resulting order depends only on the
    // input order, not on library sort details.
    for (std::size_t i = 0; i < fingers.size(); ++i) {
        std::size_t smallest = i;
        for (std::size_t j = i + 1; j < fingers.size(); ++j) {
            if (key(fingers[j]) < key(fingers[smallest])) {
                smallest = j;
            }
        }
        if (smallest != i) {
            std::swap(fingers[i], fingers[smallest]);
        }
    }
}

}  // namespace

// Unit direction from b to a. Nearly coinciding points give the zero vector, so any dot product
// with it is 0 rather than a division by zero.
Vec2 UnitVector(Vec2 a, Vec2 b) {
    const Vec2 d{a.x - b.x, a.y - b.y};
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    if (length < 0.0001f) {
        return {0, 0};
    }
    return {d.x / length, d.y / length};
}

// Degrees in 0..360 with y pointing down: (1, 0) is 0, up (0, -1) is 90, (-1, 0) is 180 and down
// is 270. For example, (1, 1) gives a = 0.707, t = 45 and the result 315. 57.295826 converts
// radians to degrees.
float VectorAngle(Vec2 v) {
    if (v.y == 0) {
        return v.x < 0 ? 180.0f : 0.0f;
    }
    if (v.x == 0) {
        return v.y < 0 ? 90.0f : 270.0f;
    }
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    const float a = v.y / length;
    const float t = std::atan(std::sqrt(1 - a * a) / a) * 57.295826f;
    if (v.x > 0 && v.y > 0) {
        return t + 270;
    }
    if (v.x > 0) {
        return t + 90;
    }
    if (v.y < 0) {
        return 90 - t;
    }
    return 270 - t;
}

// Plain arithmetic mean of each finger's angle around the centre; 0 for no fingers.
float MeanAngle(const std::vector<CFinger>& fingers, Vec2 centre) {
    if (fingers.empty()) {
        return 0;
    }
    float sum = 0;
    for (const CFinger& f : fingers) {
        sum += VectorAngle({f.centerX - centre.x, f.centerY - centre.y});
    }
    return sum / static_cast<float>(fingers.size());
}

Vec2 RotateAbout(Vec2 point, Vec2 centre, float degrees) {
    // Converts degrees to radians. In y-down screen coordinates, a positive angle turns clockwise
    // as seen on screen.
    const float r = degrees * 0.01745328f;
    const float dx = point.x - centre.x;
    const float dy = point.y - centre.y;
    return {centre.x + std::cos(r) * dx - std::sin(r) * dy, centre.y + std::cos(r) * dy + std::sin(r) * dx};
}

// The gap on each axis is 0 where the boxes overlap on that axis. The test is on the larger gap,
// so boxes 10 apart in x and overlapping in y pass with distance 12 and fail with distance 10.
bool BoxGapBelow(const FloatBox& a, const FloatBox& b, double distance) {
    float gapX = 0;
    if (b.right < a.left) {
        gapX = a.left - b.right;
    } else if (a.right < b.left) {
        gapX = b.left - a.right;
    }
    float gapY = 0;
    if (b.bottom < a.top) {
        gapY = a.top - b.bottom;
    } else if (a.bottom < b.top) {
        gapY = b.top - a.bottom;
    }
    return distance > std::max(gapX, gapY);
}

FloatBox BoxUnion(const FloatBox& a, const FloatBox& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

FloatBox BoxOf(const CBlob& blob) {
    return {blob.boxLeft, blob.boxTop, blob.boxRight, blob.boxBottom};
}

std::vector<PalmGroup> GroupBlobs(const std::vector<CBlob>& blobs, double radius) {
    std::vector<PalmGroup> groups;
    // A lone blob is its own representative with all its fields, whereas larger groups get only a
    // centre and box.
    if (blobs.size() == 1) {
        PalmGroup group;
        group.members = {0};
        group.representative = blobs[0];
        group.box = BoxOf(blobs[0]);
        group.referenceX = group.box.CentreX();
        group.referenceY = group.box.CentreY();
        groups.push_back(group);
        return groups;
    }
    std::vector<bool> assigned(blobs.size(), false);
    std::size_t remaining = blobs.size();
    for (std::size_t start = 0; start < blobs.size(); ++start) {
        if (assigned[start]) {
            continue;
        }
        PalmGroup group;
        group.members = {static_cast<std::int32_t>(start)};
        assigned[start] = true;
        --remaining;
        FloatBox box = BoxOf(blobs[start]);
        bool added = true;
        // Each added blob widens the box, so the scan repeats until a pass adds nothing. This lets
        // a chain of blobs join one group even when its ends are farther apart than radius.
        while (added && remaining > 0) {
            added = false;
            for (std::size_t i = 0; i < blobs.size(); ++i) {
                if (!assigned[i] && BoxGapBelow(BoxOf(blobs[i]), box, radius)) {
                    box = BoxUnion(box, BoxOf(blobs[i]));
                    group.members.push_back(static_cast<std::int32_t>(i));
                    assigned[i] = true;
                    --remaining;
                    added = true;
                }
            }
        }
        group.box = box;
        group.referenceX = box.CentreX();
        group.referenceY = box.CentreY();
        group.representative.centerX = box.CentreX();
        group.representative.centerY = box.CentreY();
        group.representative.boxLeft = box.left;
        group.representative.boxTop = box.top;
        group.representative.boxRight = box.right;
        group.representative.boxBottom = box.bottom;
        groups.push_back(group);
    }
    return groups;
}

FloatBox FingerBoundingBox(const std::vector<CFinger>& fingers) {
    // Needs at least one finger, because front() is read; UpdateGroupBox guards this.
    FloatBox box = BoxOf(fingers.front());
    for (const CFinger& f : fingers) {
        box = BoxUnion(box, BoxOf(f));
    }
    return box;
}

void UpdateGroupBox(const std::vector<CFinger>& fingers, PalmGroup& group) {
    if (fingers.empty()) {
        return;
    }
    group.box = FingerBoundingBox(fingers);
    group.referenceX = group.box.CentreX();
    group.referenceY = group.box.CentreY();
}

void SplitWideBlobs(std::vector<CFinger>& fingers, float meanArea, double minBlobSide) {
    std::vector<CFinger> result;
    for (const CFinger& f : fingers) {
        const float w = f.BoxWidth();
        const float h = f.BoxHeight();
        // For example, with w = 20, h = 10 and minBlobSide 2: 20 > 1.5 * 10 and 20 > 8, so the
        // finger is split into two of area / 2 with centres 5 either side of the original one.
        const bool wide = (f.area > 1.7f * meanArea && h < w) || w > 1.5f * h;
        if (f.area < 0.00001f || !wide || !(w > 4 * minBlobSide)) {
            result.push_back(f);
            continue;
        }
        const float middle = (f.boxLeft + f.boxRight) / 2;
        const auto boundMiddle = (f.boundLeft + f.boundRight) / 2;
        CFinger right = f;
        right.area = f.area / 2;
        right.boxLeft = middle;
        right.centerX = f.centerX + w / 4;
        right.boundLeft = boundMiddle;
        CFinger left = f;
        left.area = f.area / 2;
        left.boxRight = middle;
        left.centerX = f.centerX - w / 4;
        left.boundRight = boundMiddle;
        // The right half goes in before the left half; the y extent of both halves is unchanged.
        result.push_back(right);
        result.push_back(left);
    }
    fingers = std::move(result);
}

bool IsNearRectangle(const CFinger& a, const CFinger& b, const CFinger& c, const CFinger& e) {
    const CFinger* path[4] = {&a, &b, &c, &e};
    // Orders the path so it goes around the four points. When b-a and e-c both point the same way
    // in y, c and e are swapped.
    if ((b.centerY > a.centerY) == (e.centerY > c.centerY)) {
        std::swap(path[2], path[3]);
    }
    for (int k = 1; k < 4; ++k) {
        const Vec2 in = UnitVector(CentreOf(*path[k]), CentreOf(*path[k - 1]));
        const Vec2 out = UnitVector(CentreOf(*path[(k + 1) % 4]), CentreOf(*path[k]));
        // Checks the corners at the second, third and fourth points: each turn must lie between 60
        // and 120 degrees.
        if (std::fabs(Dot(in, out)) > kCos60) {
            return false;
        }
    }
    return true;
}

void TrimHandRow(std::vector<CFinger>& fingers, const PalmGroup& group) {
    const std::size_t n = fingers.size();
    if (n < 3) {
        return;
    }
    // Projection on d ranks fingers by how far they lie toward d; by default d points up on
    // screen.
    Vec2 d{0, -1};
    bool byY = false;
    if (group.box.Height() > group.box.Width() && n >= 5) {
        int leftCount = 0;
        int rightCount = 0;
        float leftArea = 0;
        float rightArea = 0;
        for (const CFinger& f : fingers) {
            if (f.centerX >= group.referenceX) {
                ++rightCount;
                rightArea += f.area;
            } else {
                ++leftCount;
                leftArea += f.area;
            }
        }
        // In a tall group of five or more with a lopsided left/right count, the row is read
        // vertically instead. d then points toward the side with more area.
        if (std::abs(leftCount - rightCount) >= 3) {
            d = leftArea <= rightArea ? Vec2{1, 0} : Vec2{-1, 0};
            byY = true;
        }
    }
    if (byY) {
        SelectionSort(fingers, [](const CFinger& f) { return f.centerY; });
    } else {
        SelectionSort(fingers, [](const CFinger& f) { return f.centerX; });
    }
    auto proj = [&](std::size_t i) { return Projection(fingers[i], d); };
    auto erase = [&](std::size_t i) { fingers.erase(fingers.begin() + static_cast<std::ptrdiff_t>(i)); };
    const float root3 = std::sqrt(3.0f) / 2;

    // When the first four fingers form a near rectangle, this removes the one of fingers 2 and 3
    // lower along d, then the one of fingers 0 and 1 higher along d. Erasing index 2 or 3 first
    // leaves indices 0 and 1 valid.
    if (n >= 4 && IsNearRectangle(fingers[0], fingers[1], fingers[2], fingers[3])) {
        erase(proj(2) < proj(3) ? 2 : 3);
        erase(proj(0) > proj(1) ? 0 : 1);
        return;
    }
    // After this swap, fingers[0] is not higher along d than fingers[1].
    if (proj(1) < proj(0)) {
        std::swap(fingers[0], fingers[1]);
    }
    {
        const Vec2 u1 = UnitVector(CentreOf(fingers[0]), CentreOf(fingers[1]));
        const Vec2 u2 = UnitVector(CentreOf(fingers[2]), CentreOf(fingers[1]));
        const float dot = Dot(u1, u2);
        // Removes finger 1 when the angle at it is between 60 and 90 degrees and finger 0 lies
        // within 30 degrees of straight against d from it.
        if (dot > 0 && dot < 0.5f && Dot(u1, d) < -root3) {
            erase(1);
            return;
        }
    }
    const std::size_t m = fingers.size();
    // Same rectangle test on the last four; m >= 4 keeps m - 4 from wrapping.
    if (m >= 4 && IsNearRectangle(fingers[m - 4], fingers[m - 3], fingers[m - 2], fingers[m - 1])) {
        erase(proj(m - 4) < proj(m - 3) ? m - 4 : m - 3);
        const std::size_t k = fingers.size();
        erase(proj(k - 2) > proj(k - 1) ? k - 2 : k - 1);
        return;
    }
    if (proj(m - 2) < proj(m - 1)) {
        std::swap(fingers[m - 2], fingers[m - 1]);
    }
    const Vec2 u1 = UnitVector(CentreOf(fingers[m - 1]), CentreOf(fingers[m - 2]));
    const Vec2 u2 = UnitVector(CentreOf(fingers[m - 3]), CentreOf(fingers[m - 2]));
    const float dot = Dot(u1, u2);
    // Mirror test at the end of the row, on the last three fingers.
    if (dot > 0 && dot < 0.5f && Dot(u1, d) > -root3) {
        erase(m - 2);
    }
}

void DropSmallBlobs(std::vector<CFinger>& fingers, float meanArea, double minBlobGap) {
    // Five or fewer fingers are never reduced, and the loop also stops once five remain.
    if (fingers.size() <= 5) {
        return;
    }
    // Smallest first, so the inner scan from i + 1 only meets fingers at least as large.
    std::stable_sort(fingers.begin(), fingers.end(),
                     [](const CFinger& a, const CFinger& b) { return a.area < b.area; });
    const float half = meanArea / 2;
    std::size_t i = 0;
    while (i < fingers.size() && fingers.size() > 5) {
        const CFinger& f = fingers[i];
        bool remove = false;
        if (f.area <= half) {
            if (!IsConfirmedKind(f.kind)) {
                for (std::size_t j = i + 1; j < fingers.size(); ++j) {
                    if (fingers[j].area > half && Distance(fingers[j], f) < static_cast<float>(minBlobGap)) {
                        remove = true;
                        break;
                    }
                }
            }
            // For example, with mean 100, a 15 is removed outright (under 20). A 40 goes only if
            // it is unconfirmed and within minBlobGap of a finger above 50.
            remove = remove || f.area < meanArea / 5;
        }
        if (remove) {
            fingers.erase(fingers.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Starts at the leftmost finger heading down and always steps to the finger whose direction is
// closest to the current heading. The result is a walk around the set. Returns false, with fingers
// unchanged, when the walk does not come back to the start within size() steps.
bool WalkFingers(std::vector<CFinger>& fingers, std::vector<float>& turns) {
    turns.clear();
    if (fingers.size() < 2) {
        return false;
    }
    std::size_t start = 0;
    for (std::size_t i = 1; i < fingers.size(); ++i) {
        if (fingers[i].centerX < fingers[start].centerX) {
            start = i;
        }
    }
    std::vector<CFinger> order;
    Vec2 direction{0, 1};
    std::size_t current = start;
    bool closed = false;
    for (std::size_t step = 0; step < fingers.size() && !closed; ++step) {
        std::size_t chosen = current;
        float best = -1;
        Vec2 chosenDirection{0, 0};
        bool any = false;
        for (std::size_t i = 0; i < fingers.size(); ++i) {
            if (i == current) {
                continue;
            }
            const Vec2 u = UnitVector(CentreOf(fingers[i]), CentreOf(fingers[current]));
            const float dot = Dot(u, direction);
            if (!any || dot > best) {
                best = dot;
                chosen = i;
                chosenDirection = u;
                any = true;
            }
        }
        order.push_back(fingers[current]);
        // turns[s] is the dot product of the heading into the current finger and the step out of
        // it.
        turns.push_back(best);
        direction = chosenDirection;
        current = chosen;
        closed = chosen == start;
    }
    if (!closed) {
        return false;
    }
    // On closing, fingers hold the visiting order, which may skip fingers the walk never reached.
    fingers = order;
    // The first entry measured against the arbitrary starting heading. It is replaced by the turn
    // at the start, so turns[k] becomes the turn at fingers[k + 1], wrapping around.
    turns.erase(turns.begin());
    if (fingers.size() >= 2) {
        turns.push_back(Dot(UnitVector(CentreOf(fingers.front()), CentreOf(fingers.back())),
                            UnitVector(CentreOf(fingers[1]), CentreOf(fingers.front()))));
    }
    return true;
}

bool LooksLikeHand(const CBlobTracker& tracker, PalmGroup& group, std::vector<CFinger>& fingers) {
    const KX_MT_Service::TrackerSettings& settings = tracker.Frame().settings;
    const auto d = static_cast<float>(settings.max_finger_dis);
    // Rows under five are trimmed in the caller's vector, so those changes reach ConfirmPalm and
    // UpdateGroupBox.
    if (fingers.size() < 5) {
        TrimHandRow(fingers, group);
        if (fingers.size() == 2 && Distance(fingers[0], fingers[1]) < d) {
            ++group.counters[1];
            return true;
        }
    }
    if (fingers.size() < 3) {
        return false;
    }
    // The shape tests work on a copy, so splits and drops never reach the caller.
    std::vector<CFinger> shape = fingers;
    const float mean = MeanArea(shape);
    SplitWideBlobs(shape, mean, tracker.minBlobSide);
    TrimHandRow(shape, group);
    DropSmallBlobs(shape, mean, settings.min_blob_gap);
    std::vector<float> turns;
    if (!WalkFingers(shape, turns) || turns.size() != shape.size()) {
        return false;
    }
    const std::size_t n = shape.size();
    std::size_t run = 0;
    std::size_t near = 0;
    std::size_t positive = 0;
    std::size_t close = 0;
    float top = -std::numeric_limits<float>::max();
    // Two passes around the cycle count streaks that wrap past the end. Both streaks are capped at
    // n.
    for (std::size_t k = 0; k < 2 * n; ++k) {
        positive = turns[k % n] > 0 ? positive + 1 : 0;
        run = std::max(run, std::min(positive, n));
        close = Distance(shape[k % n], shape[(k + 1) % n]) < d ? close + 1 : 0;
        near = std::max(near, std::min(close, n));
        top = std::max(top, turns[k % n]);
    }
    // run is the longest streak of positive turns, near the longest streak of neighbouring pairs
    // closer than max_finger_dis, and top the sharpest forward turn. For five fingers, exactly
    // three positive turns in a row are needed.
    const bool hand = (n == 5 && run == 3 && near >= 3 && top > kCos60) ||
                      (n == 4 && run == 2 && near >= 3 && top > kCos60) ||
                      (n == 3 && run == 1 && near >= 2 && top > kCos60);
    if (hand) {
        // hand implies n is 3..5, so the index stays inside counters.
        ++group.counters[n - 1];
    }
    return hand;
}

void ConfirmPalm(const CBlobTracker& tracker, PalmGroup& group, std::vector<CFinger>& fingers) {
    if (fingers.empty()) {
        return;
    }
    const IntRect& r = tracker.acceptRect;
    const auto e = static_cast<float>(tracker.Frame().settings.screen_edge_ratio);
    // Moves a rect side toward the opposite side by the edge ratio: with left 0, right 1000 and e
    // 0.1, inner x lies strictly between 100 and 900.
    const auto blend = [e](std::int32_t a, std::int32_t b) {
        return static_cast<float>(a) * (1 - e) + static_cast<float>(b) * e;
    };
    const float x = group.representative.centerX;
    const float y = group.representative.centerY;
    const bool inner = blend(r.left, r.right) < x && x < blend(r.right, r.left) && blend(r.top, r.bottom) < y &&
                       y < blend(r.bottom, r.top);
    // Only groups outside the inner area can become palms; entering it clears any palm state and
    // counts.
    if (inner) {
        group.counters = {};
        group.palm = false;
        return;
    }
    if (group.merged) {
        group.palm = false;
        return;
    }
    // Once confirmed, a palm is kept without checking its shape again, until it enters the inner
    // area or is marked merged.
    if (group.palm) {
        return;
    }
    if (!LooksLikeHand(tracker, group, fingers)) {
        group.counters = {};
        return;
    }
    // A hand shape must be seen palm_confirm_num times for one finger count before the group turns
    // into a palm. A failed frame sets all counts back to zero.
    const std::int32_t confirm = tracker.Frame().settings.palm_confirm_num;
    if (std::any_of(group.counters.begin(), group.counters.end(), [&](std::int32_t c) { return c >= confirm; })) {
        group.palm = true;
        group.counters = {};
        UpdateGroupBox(fingers, group);
    }
}

namespace {

// columns[c] is the row matched to column c; -1 means the column is unmatched and adds nothing.
std::int64_t MatchedSum(const WeightMatrix& matrix, const std::vector<std::int32_t>& columns) {
    std::int64_t sum = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] >= 0) {
            sum += matrix.At(static_cast<std::size_t>(columns[c]), c);
        }
    }
    return sum;
}

// Assumes one previous finger was lifted. Each previous finger in turn is barred from all pairs,
// and the assignment with the highest total weight wins. rowsArePrevious tells whether previous
// fingers are the rows or the columns.
MatchResult KmMatchDropOne(const TrackingFrame& frame, std::vector<CFinger>& current,
                           const std::vector<CFinger>& previous) {
    const WeightMatrix matrix = BuildWeightMatrix(frame, current, previous);
    std::int64_t best = std::numeric_limits<std::int64_t>::min();
    MatchResult chosen{std::vector<std::int32_t>(current.size(), -1), 0};
    for (std::size_t p = 0; p < previous.size(); ++p) {
        WeightMatrix without = matrix;
        for (std::size_t r = 0; r < without.rows; ++r) {
            for (std::size_t c = 0; c < without.columns; ++c) {
                if ((without.rowsArePrevious ? r : c) == p) {
                    without.weights[r * without.columns + c] = kForbiddenWeight;
                }
            }
        }
        const std::vector<std::int32_t> columns = KuhnMunkres(without);
        const std::int64_t sum = MatchedSum(without, columns);
        if (sum > best) {
            best = sum;
            chosen = MatchFromColumns(without, columns);
        }
    }
    // Current fingers left unmatched are dropped, so match stays aligned with the shortened
    // current list.
    std::vector<CFinger> kept;
    MatchResult result;
    for (std::size_t j = 0; j < current.size(); ++j) {
        if (chosen.match[j] >= 0) {
            kept.push_back(current[j]);
            result.match.push_back(chosen.match[j]);
            ++result.count;
        }
    }
    current = std::move(kept);
    return result;
}

// Places the previous fingers at their predicted positions, turned with the
// hand when two fingers continue two.
MatchResult CarryFingers(const PalmGroup& previousGroup, const std::vector<CFinger>& previous,
                         std::vector<CFinger>& current, const PalmGroup& group) {
    MatchResult result{std::vector<std::int32_t>(current.size(), -1), 0};
    // A reference point at or near zero on either axis means there is nothing to carry from;
    // current is left untouched and all matches are -1.
    if (group.referenceX < 0.001f || group.referenceY < 0.001f) {
        return result;
    }
    const Vec2 centre{group.referenceX, group.referenceY};
    const bool turn = previous.size() == 2 && current.size() == 2;
    float rotation = 0;
    if (turn) {
        rotation = -(MeanAngle(current, centre) - MeanAngle(previous, {previousGroup.referenceX, previousGroup.referenceY}));
        // Wraps the turn into -90..90: a raw difference of 170 becomes -170, then 10.
        while (rotation > 90) {
            rotation -= 180;
        }
        while (rotation < -90) {
            rotation += 180;
        }
    }
    std::vector<CFinger> carried;
    result.match.clear();
    // The observed current fingers are replaced by at most five previous fingers moved to their
    // predicted positions, each matched to itself by index.
    for (std::size_t i = 0; i < previous.size() && i < 5; ++i) {
        CFinger finger = previous[i];
        Vec2 at{finger.predictedX, finger.predictedY};
        if (turn) {
            at = RotateAbout(at, centre, rotation);
        }
        MoveBlob(finger, at.x - finger.centerX, at.y - finger.centerY);
        carried.push_back(finger);
        result.match.push_back(static_cast<std::int32_t>(i));
        ++result.count;
    }
    current = std::move(carried);
    return result;
}

}  // namespace

MatchResult PalmMatch(const CBlobTracker& tracker, PalmGroup& previousGroup, std::vector<CFinger>& previous,
                      std::vector<CFinger>& current, PalmGroup& group) {
    const TrackingFrame& frame = tracker.Frame();
    // Smooths velocity as 0.9 of the old value plus 0.1 of this frame's shift, overriding the
    // half-and-half value TrackPalm set. For example, an old 10 and a shift of 20 give 11.
    group.velocityX = (9 * previousGroup.velocityX + (group.referenceX - previousGroup.referenceX)) / 10;
    group.velocityY = (9 * previousGroup.velocityY + (group.referenceY - previousGroup.referenceY)) / 10;
    SplitWideBlobs(current, MeanArea(current), tracker.minBlobSide);
    TrimHandRow(current, group);

    const auto ratio = [](float a, float b) { return b != 0 ? a / b : 1.0f; };
    const bool severalBefore = previous.size() >= 2;
    // Box scale against the previous frame, used only when the previous group had two or more
    // fingers. A zero previous side gives a scale of 1.
    const float sx = severalBefore ? ratio(group.box.Width(), previousGroup.box.Width()) : 1.0f;
    const float sy = severalBefore ? ratio(group.box.Height(), previousGroup.box.Height()) : 1.0f;
    const float area = group.box.Width() * group.box.Height();
    const float previousArea = previousGroup.box.Width() * previousGroup.box.Height();
    const bool grown = area > 1.5f * previousArea && current.size() >= 2;
    const bool shrunk = 1.5f * area < previousArea && severalBefore;
    // A box growing past 1.5 times its area with two or more fingers is taken as no longer a palm.
    if (grown) {
        group.counters = {};
        group.palm = false;
    }
    MatchResult result;
    // For a steady size, the reference is averaged between its velocity prediction and the
    // measurement. Previous fingers are then placed around it at their scaled offsets and carried
    // over.
    if (!grown && !shrunk) {
        group.referenceX = ((previousGroup.referenceX + previousGroup.velocityX) + group.referenceX) / 2;
        group.referenceY = ((previousGroup.referenceY + previousGroup.velocityY) + group.referenceY) / 2;
        for (CFinger& p : previous) {
            p.predictedX = group.referenceX + (p.centerX - previousGroup.referenceX) * sx;
            p.predictedY = group.referenceY + (p.centerY - previousGroup.referenceY) * sy;
        }
        result = CarryFingers(previousGroup, previous, current, group);
    } else {
        if (current.size() > previous.size()) {
            DropSmallBlobs(current, MeanArea(current), frame.settings.min_blob_gap);
        }
        for (CFinger& p : previous) {
            p.predictedX = p.centerX + previousGroup.velocityX;
            p.predictedY = p.centerY + previousGroup.velocityY;
        }
        const auto confirmed = static_cast<std::size_t>(std::count_if(
            current.begin(), current.end(), [](const CFinger& f) { return IsConfirmedKind(f.kind); }));
        // A shrinking box with some unconfirmed fingers is treated as a lift, and a blend toward
        // the predictions is started. For example, palm_up_smooth 4 gives a blend of 0.75.
        if (shrunk && confirmed < current.size() && !previous.empty()) {
            result = KmMatchDropOne(frame, current, previous);
            if (frame.settings.palm_up_smooth > 0) {
                group.palmBlend = 1.0f - 1.0f / static_cast<float>(frame.settings.palm_up_smooth);
            }
        } else {
            result = KmMatch(frame, current, previous);
        }
    }
    // Pulls each matched finger that share of the way to its prediction. The blend then falls by 1
    // / palm_up_smooth (0.75, 0.5, 0.25, then no longer above 0), or straight to 0 when the
    // setting is not positive.
    if (group.palmBlend > 0) {
        for (std::size_t j = 0; j < current.size() && j < result.match.size(); ++j) {
            const std::int32_t i = result.match[j];
            if (i < 0 || static_cast<std::size_t>(i) >= previous.size()) {
                continue;
            }
            const CFinger& p = previous[static_cast<std::size_t>(i)];
            MoveBlob(current[j], group.palmBlend * (p.predictedX - current[j].centerX),
                     group.palmBlend * (p.predictedY - current[j].centerY));
        }
        group.palmBlend -= frame.settings.palm_up_smooth > 0 ? 1.0f / static_cast<float>(frame.settings.palm_up_smooth)
                                                             : group.palmBlend;
    }
    return result;
}

namespace {

// The link table between previous and current groups of one frame.
class GroupLinks {
public:
    // Groups past kMaxLinkedGroups on either side get no links. Extra current groups are then
    // handled as new, and extra previous ones are ignored.
    GroupLinks(const std::vector<PalmGroup>& previous, const std::vector<PalmGroup>& current, double radius)
        : rows_(std::min(previous.size(), kMaxLinkedGroups)), columns_(std::min(current.size(), kMaxLinkedGroups)) {
        links_.fill(0);
        for (std::size_t i = 0; i < rows_; ++i) {
            for (std::size_t j = 0; j < columns_; ++j) {
                links_[i * kMaxLinkedGroups + j] = BoxGapBelow(previous[i].box, current[j].box, radius) ? 1 : 0;
            }
        }
    }

    bool Linked(std::size_t i, std::size_t j) const { return links_[i * kMaxLinkedGroups + j] != 0; }

    // The connected previous and current groups from the link (i, j), sorted;
    // every link followed is cleared.
    void Collect(std::size_t i, std::size_t j, std::vector<std::size_t>& previous, std::vector<std::size_t>& current) {
        struct Node {
            bool isPrevious;
            std::size_t index;
        };
        links_[i * kMaxLinkedGroups + j] = 0;
        previous.push_back(i);
        current.push_back(j);
        std::vector<Node> stack{{true, i}, {false, j}};
        while (!stack.empty()) {
            const Node node = stack.back();
            stack.pop_back();
            if (node.isPrevious) {
                for (std::size_t c = 0; c < columns_; ++c) {
                    if (Linked(node.index, c)) {
                        links_[node.index * kMaxLinkedGroups + c] = 0;
                        current.push_back(c);
                        stack.push_back({false, c});
                    }
                }
            } else {
                for (std::size_t p = 0; p < rows_; ++p) {
                    if (Linked(p, node.index)) {
                        links_[p * kMaxLinkedGroups + node.index] = 0;
                        previous.push_back(p);
                        stack.push_back({true, p});
                    }
                }
            }
        }
        for (std::vector<std::size_t>* list : {&previous, &current}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
    }

    std::size_t Rows() const { return rows_; }
    std::size_t Columns() const { return columns_; }

private:
    std::size_t rows_;
    std::size_t columns_;
    std::array<std::int32_t, kMaxLinkedGroups * kMaxLinkedGroups> links_;
};

// Out-of-range and negative indices are skipped without notice.
template <typename T>
std::vector<T> Pick(const std::vector<T>& from, const std::vector<std::int32_t>& indices) {
    std::vector<T> picked;
    for (std::int32_t i : indices) {
        if (i >= 0 && static_cast<std::size_t>(i) < from.size()) {
            picked.push_back(from[static_cast<std::size_t>(i)]);
        }
    }
    return picked;
}

}  // namespace

void TrackPalm(CBlobTracker& tracker) {
    TrackingFrame& frame = tracker.Frame();
    const double radius = frame.settings.palm_group_radius;
    // Groups are built on blob indices before PrepareFrame. Picking them from frame.current relies
    // on it holding one finger per blob in blob order.
    std::vector<PalmGroup> groups = GroupBlobs(frame.blobs, radius);
    // The previous groups' members are finger indices into the previous frame's fingers, as
    // written at the end of the last call.
    std::vector<PalmGroup> previousGroups = frame.palmHistory.empty() ? std::vector<PalmGroup>{}
                                                                      : frame.palmHistory.back();
    PrepareFrame(frame);
    const std::vector<CFinger>& previousFingers = frame.Previous();
    const std::vector<CFinger> blobFingers = frame.current;
    for (PalmGroup& group : groups) {
        UpdateGroupBox(Pick(blobFingers, group.members), group);
    }

    auto links = std::make_unique<GroupLinks>(previousGroups, groups, radius);
    std::vector<CFinger> result;
    std::vector<std::size_t> groupOf;
    std::vector<bool> taken(groups.size(), false);
    // Hands matched fingers back to their groups in order: each owner gets as many as it had
    // members, and the last takes the rest. For example, owners with 3 and 2 members and 6 fingers
    // get 3 and 3.
    const auto handBack = [&](const std::vector<CFinger>& fingers, const std::vector<std::size_t>& owners) {
        std::size_t next = 0;
        for (std::size_t k = 0; k < owners.size(); ++k) {
            const bool last = k + 1 == owners.size();
            const std::size_t share = last ? fingers.size() - next
                                           : std::min(fingers.size() - next, groups[owners[k]].members.size());
            for (std::size_t s = 0; s < share; ++s) {
                result.push_back(fingers[next++]);
                groupOf.push_back(owners[k]);
            }
        }
    };

    for (std::size_t i = 0; i < links->Rows(); ++i) {
        for (std::size_t j = 0; j < links->Columns(); ++j) {
            if (!links->Linked(i, j)) {
                continue;
            }
            std::vector<std::size_t> previousMembers;
            std::vector<std::size_t> currentMembers;
            links->Collect(i, j, previousMembers, currentMembers);
            std::vector<CFinger> previous;
            for (std::size_t p : previousMembers) {
                const std::vector<CFinger> some = Pick(previousFingers, previousGroups[p].members);
                previous.insert(previous.end(), some.begin(), some.end());
            }
            std::vector<CFinger> current;
            for (std::size_t c : currentMembers) {
                const std::vector<CFinger> some = Pick(blobFingers, groups[c].members);
                current.insert(current.end(), some.begin(), some.end());
                taken[c] = true;
            }
            // Two or more groups joining into one mark it merged. The 1-to-1 branch copies the
            // flag on, so such a group cannot become a palm while it continues.
            if (previousMembers.size() >= 2 && currentMembers.size() == 1) {
                groups[currentMembers[0]].merged = true;
            }
            MatchResult match;
            if (previousMembers.size() == 1 && currentMembers.size() == 1 && !previous.empty() && !current.empty()) {
                PalmGroup& p = previousGroups[previousMembers[0]];
                PalmGroup& c = groups[currentMembers[0]];
                c.palm = p.palm;
                c.merged = p.merged;
                c.counters = p.counters;
                c.velocityX = 0.5f * p.velocityX + 0.5f * (c.referenceX - p.referenceX);
                c.velocityY = 0.5f * p.velocityY + 0.5f * (c.referenceY - p.referenceY);
                ConfirmPalm(tracker, c, current);
                match = p.palm ? PalmMatch(tracker, p, previous, current, c) : KmMatch(frame, current, previous);
            } else {
                match = KmMatch(frame, current, previous);
            }
            ApplyMatchesTo(current, previous, match, frame.maxTouchCount, frame.frameInterval);
            handBack(current, currentMembers);
        }
    }
    // Groups in no linked set, new or past the link cap, get their palm check and enter with no
    // match.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (taken[g]) {
            continue;
        }
        std::vector<CFinger> current = Pick(blobFingers, groups[g].members);
        ConfirmPalm(tracker, groups[g], current);
        ApplyMatchesTo(current, {}, MatchResult{std::vector<std::int32_t>(current.size(), -1), 0},
                       frame.maxTouchCount, frame.frameInterval);
        handBack(current, {g});
    }

    const auto limit = static_cast<std::size_t>(std::max(frame.maxTouchCount, 0));
    // A negative maxTouchCount counts as 0. Fingers with age above 0 are swapped to the front
    // together with their group index, and the rest are cut off.
    if (result.size() > limit) {
        // Continuing fingers first, then as many new ones as fit.
        std::size_t front = 0;
        for (std::size_t k = 0; k < result.size(); ++k) {
            if (result[k].age > 0) {
                std::swap(result[k], result[front]);
                std::swap(groupOf[k], groupOf[front]);
                ++front;
            }
        }
        result.resize(limit);
        groupOf.resize(limit);
    }
    for (PalmGroup& group : groups) {
        group.members.clear();
    }
    // Members become finger indices into the final result, and groups that lost all their fingers
    // are removed.
    for (std::size_t k = 0; k < result.size(); ++k) {
        groups[groupOf[k]].members.push_back(static_cast<std::int32_t>(k));
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const PalmGroup& g) { return g.members.empty(); }),
                 groups.end());
    frame.current = std::move(result);
    frame.palmHistory.push_back(std::move(groups));
    // Only the newest kHistoryLimit frames of groups are kept.
    while (frame.palmHistory.size() > TrackingFrame::kHistoryLimit) {
        frame.palmHistory.pop_front();
    }
}

}  // namespace touchlib
