/*
 * Confirmation stages that decide which detected blobs in a frame count as touches, plus helpers
 * for ghost voting and palm rejection. Each ConfirmBlobs variant rewrites the blob vector in
 * place. Simple drops empty and misshapen blobs and sends blobs outside the margin through edge
 * classification; HitTestEx keeps only the blobs an axis hit test confirms; HitTest puts those
 * confirmed blobs first and sends the rest through Simple. For two touch points, blobs are grouped
 * by range on each axis, each 2 by 2 block of neighbouring groups votes for the diagonal with more
 * area, and blobs are reordered by vote.
 */
#include "commonlib/detect/tracker/ConfirmStages.h"

#include "commonlib/detect/tracker/BlobClasses.h"

#include <algorithm>
#include <map>

namespace touchlib {

// Moves every matching blob to the back by swapping and returns how many there were; the order of
// neither part is kept. With [A, B, C] and only B matching, B swaps with C to give [A, C, B], C is
// then tested in B's old place, and 1 is returned.
std::int32_t PartitionBlobs(std::vector<CBlob>& blobs, const std::function<bool(const CBlob&)>& matches) {
    std::size_t i = 0;
    std::size_t m = 0;
    while (i + m < blobs.size()) {
        if (matches(blobs[i])) {
            std::swap(blobs[i], blobs[blobs.size() - m - 1]);
            ++m;
        } else {
            ++i;
        }
    }
    return static_cast<std::int32_t>(m);
}

bool BlobPassesSizeTest(const CBlobTracker& tracker, const CBlob& blob) {
    const double w = blob.BoxWidth();
    const double h = blob.BoxHeight();
    // Both sides must be strictly greater than minBlobSide; this is checked first, before the
    // ratio divides by the shorter side.
    if (!(w > tracker.minBlobSide && h > tracker.minBlobSide)) {
        return false;
    }
    // The ratio is the longer side over the shorter, so 12 by 4 and 4 by 12 both give 3, and it
    // must stay below MaxLengthWidthRatio.
    const double ratio = w >= h ? w / h : h / w;
    return ratio < tracker.MaxLengthWidthRatio();
}

void ConfirmBlobsNone(CBlobTracker&, std::vector<CBlob>&, std::int32_t, std::int32_t, const AxisShots&,
                      const AxisShots&) {}

void ConfirmBlobsSimple(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t count,
                        std::int32_t shadowCount, const AxisShots&, const AxisShots&) {
    // Zero-area blobs are swapped to the end and cut off.
    blobs.resize(blobs.size() - static_cast<std::size_t>(
                                    PartitionBlobs(blobs, [](const CBlob& b) { return b.area == 0; })));
    std::size_t kept = blobs.size();
    // The size test only runs with at least 3 blobs and either 5 or more shadows or more blobs
    // than shadows; failing blobs end up past kept and are lost when blobs is replaced below.
    if (count >= 3 && (shadowCount >= 5 || count > shadowCount)) {
        kept -= static_cast<std::size_t>(
            PartitionBlobs(blobs, [&](const CBlob& b) { return !BlobPassesSizeTest(tracker, b); }));
    }
    const IntRect& margin = tracker.Margin().margin;
    std::vector<CBlob> inner;
    std::vector<CBlob> edge;
    // Only the first kept blobs are read; centres are truncated to int and the margin is
    // half-open, so a centre at x = margin.right goes to edge.
    for (std::size_t i = 0; i < kept; ++i) {
        const auto x = static_cast<std::int32_t>(blobs[i].centerX);
        const auto y = static_cast<std::int32_t>(blobs[i].centerY);
        const bool inside = x >= margin.left && x < margin.right && y >= margin.top && y < margin.bottom;
        (inside ? inner : edge).push_back(blobs[i]);
    }
    // Edge blobs are replaced by whatever ClassifyEdgeBlobs returns for them, and then everything
    // is sorted by BlobOrder.
    edge = ClassifyEdgeBlobs(edge, tracker.Margin().blobClassRadius, tracker.Margin().blobCountPerClass);
    inner.insert(inner.end(), edge.begin(), edge.end());
    std::sort(inner.begin(), inner.end(), BlobOrder);
    blobs = std::move(inner);
}

std::vector<CBlob> SplitByAxisHit(CBlobTracker& tracker, std::vector<CBlob>& blobs, const AxisShots& xShots,
                                  const AxisShots& yShots) {
    // ConfirmByAxisHit marks kinds in blobs; the confirmed ones are swapped to the back and popped
    // off one by one, so confirmed holds them in reverse of their tail order and blobs keeps only
    // the unconfirmed ones.
    auto [x, y] = tracker.ShotsToHit(xShots, yShots);
    ConfirmByAxisHit(tracker.HitTest(), x, y, blobs);
    const std::int32_t m = PartitionBlobs(blobs, [](const CBlob& b) { return IsConfirmedKind(b.kind); });
    std::vector<CBlob> confirmed;
    for (std::int32_t i = 0; i < m; ++i) {
        confirmed.push_back(blobs.back());
        blobs.pop_back();
    }
    return confirmed;
}

void ConfirmBlobsHitTestEx(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t, std::int32_t,
                           const AxisShots& xShots, const AxisShots& yShots) {
    // Only confirmed blobs survive; the blob and shadow counts are ignored.
    blobs = SplitByAxisHit(tracker, blobs, xShots, yShots);
}

void ConfirmBlobsHitTest(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t, std::int32_t shadowCount,
                         const AxisShots& xShots, const AxisShots& yShots) {
    // The size is taken before the split, so Simple's count rule below sees every blob that
    // entered; for example, with 5 entering and 3 confirmed, count 5 still allows the size test on
    // the remaining 2.
    const auto entering = static_cast<std::int32_t>(blobs.size());
    std::vector<CBlob> confirmed = SplitByAxisHit(tracker, blobs, xShots, yShots);
    ConfirmBlobsSimple(tracker, blobs, entering, shadowCount, xShots, yShots);
    std::sort(confirmed.begin(), confirmed.end(), BlobOrder);
    // The confirmed blobs, sorted, go in front of the ones Simple kept, since Simple's sort covers
    // only the unconfirmed part.
    blobs.insert(blobs.begin(), confirmed.begin(), confirmed.end());
}

namespace {

// An inclusive pixel range on one axis, held in 16 bits like the bounds of AxisGroup.
struct AxisRange {
    std::int16_t first = 0;
    std::int16_t last = 0;
};

bool Contains(const AxisRange& range, std::int32_t point) {
    return range.first <= point && point <= range.last;
}

std::int32_t Midpoint(const AxisRange& range) {
    // The sum is widened to 32 bits before adding, and integer division truncates, so [3, 6] gives
    // 4.
    return (static_cast<std::int32_t>(range.first) + range.last) / 2;
}

// Ranges for which neither comes before the other belong to one group.
bool RangeBefore(const AxisRange& a, const AxisRange& b) {
    // The test is not symmetric: for a = [0, 10] and b = [8, 30], neither midpoint (5, 19) lies in
    // the other range and neither 10 >= 30 nor 0 >= 8 holds, so RangeBefore(a, b) is true;
    // RangeBefore(b, a) is false, because 0 < 30 and 30 >= 10.
    const bool together = Contains(b, Midpoint(a)) || Contains(a, Midpoint(b)) ||
                          (b.first < a.last && (a.last >= b.last || a.first >= b.first));
    return !together;
}


}  // namespace

std::vector<AxisGroup> GroupBlobRanges(const std::vector<CBlob>& blobs, int axis) {
    // The grouping rule is no strict weak order for arbitrary ranges, so an
    // ordered set would be undefined; groups are kept sorted by first position
    // and the first group the rule calls equivalent takes the blob.
    std::vector<AxisGroup> groups;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const CBlob& blob = blobs[i];
        AxisRange range = axis == kAxisX ? AxisRange{static_cast<std::int16_t>(blob.boundLeft),
                                                     static_cast<std::int16_t>(blob.boundRight)}
                                         : AxisRange{static_cast<std::int16_t>(blob.boundTop),
                                                     static_cast<std::int16_t>(blob.boundBottom)};
        // A blob joins a group only when RangeBefore is false both ways, so the pair [0, 10] and
        // [8, 30] above stays apart.
        auto same = std::find_if(groups.begin(), groups.end(), [&](const AxisGroup& g) {
            const AxisRange gr{g.first, g.last};
            return !RangeBefore(gr, range) && !RangeBefore(range, gr);
        });
        if (same != groups.end()) {
            // The grown group is taken out and put back at its new first position, which keeps
            // groups sorted by first; on equal firsts it goes after the existing groups.
            AxisGroup group = std::move(*same);
            groups.erase(same);
            group.first = std::min(group.first, range.first);
            group.last = std::max(group.last, range.last);
            // Members are indexes into blobs, in the order the blobs were scanned.
            group.members.push_back(static_cast<std::int32_t>(i));
            range = {group.first, group.last};
            auto at = std::find_if(groups.begin(), groups.end(),
                                   [&](const AxisGroup& g) { return range.first < g.first; });
            groups.insert(at, std::move(group));
        } else {
            auto at = std::find_if(groups.begin(), groups.end(),
                                   [&](const AxisGroup& g) { return range.first < g.first; });
            groups.insert(at, AxisGroup{range.first, range.last, {static_cast<std::int32_t>(i)}});
        }
    }
    return groups;
}

// Judges a 2 by 2 block whose cells are a (i, j), b (i+1, j), c (i, j+1) and d (i+1, j+1), where
// -1 marks an empty cell. The a-d and b-c diagonals are compared by summed area, and a diagonal
// with an empty cell counts as 0.
void JudgeBlock(const std::vector<CBlob>& blobs, std::vector<std::int32_t>& votes, std::int32_t a, std::int32_t b,
                std::int32_t c, std::int32_t d) {
    auto area = [&](std::int32_t i) { return blobs[static_cast<std::size_t>(i)].area; };
    const float f = a >= 0 && d >= 0 ? area(a) + area(d) : 0.0f;
    const float g = b >= 0 && c >= 0 ? area(b) + area(c) : 0.0f;
    auto vote = [&](std::int32_t i, std::int32_t v) {
        if (i >= 0) {
            votes[static_cast<std::size_t>(i)] += v;
        }
    };
    // The heavier diagonal gains one vote per blob and the lighter loses one; equal sums cast no
    // votes. For example, with a 30, d 30, b 20 and c empty, 60 > 0, so a and d get +1 and b gets
    // -1.
    if (f > g) {
        vote(a, 1);
        vote(d, 1);
        vote(b, -1);
        vote(c, -1);
    } else if (g > f) {
        vote(b, 1);
        vote(c, 1);
        vote(a, -1);
        vote(d, -1);
    }
}

// Partitions in place: blobs with at least one vote go to the front and those with zero or fewer
// to the back, with votes swapped alongside so each vote stays with its blob; order within each
// part is not kept.
void OrderByVotes(std::vector<CBlob>& blobs, std::vector<std::int32_t>& votes) {
    if (blobs.empty()) {
        return;
    }
    std::ptrdiff_t front = 0;
    auto back = static_cast<std::ptrdiff_t>(blobs.size()) - 1;
    while (true) {
        while (front < static_cast<std::ptrdiff_t>(blobs.size()) && votes[static_cast<std::size_t>(front)] >= 1) {
            ++front;
        }
        while (back >= 0 && votes[static_cast<std::size_t>(back)] <= 0) {
            --back;
        }
        // Stops once the two scans meet, which also covers votes that are all positive or all zero
        // or below.
        if (front >= back) {
            return;
        }
        std::swap(blobs[static_cast<std::size_t>(front)], blobs[static_cast<std::size_t>(back)]);
        std::swap(votes[static_cast<std::size_t>(front)], votes[static_cast<std::size_t>(back)]);
        ++front;
        --back;
    }
}

void VoteGhostBlobs(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t xGapLimit,
                    std::int32_t yGapLimit) {
    const std::vector<AxisGroup> xGroups = GroupBlobRanges(blobs, kAxisX);
    const std::vector<AxisGroup> yGroups = GroupBlobRanges(blobs, kAxisY);
    std::vector<std::int32_t> votes(blobs.size(), 0);
    // Every blob belongs to exactly one x group.
    std::vector<std::size_t> xGroupOf(blobs.size(), 0);
    for (std::size_t i = 0; i < xGroups.size(); ++i) {
        for (std::int32_t m : xGroups[i].members) {
            xGroupOf[static_cast<std::size_t>(m)] = i;
        }
    }
    // The blob of a cell, -1 when empty, -2 when it holds more than one.
    auto cell = [&](std::size_t i, std::size_t j) {
        std::int32_t found = -1;
        for (std::int32_t m : yGroups[j].members) {
            if (xGroupOf[static_cast<std::size_t>(m)] == i) {
                if (found != -1) {
                    return -2;
                }
                found = m;
            }
        }
        return found;
    };
    // Only neighbouring groups are paired; a block is skipped only when both the x gap and the y
    // gap exceed their limits, so one close axis is enough for it to be judged.
    for (std::size_t i = 0; i + 1 < xGroups.size(); ++i) {
        const std::int64_t xGap = static_cast<std::int64_t>(xGroups[i + 1].first) - xGroups[i].last;
        for (std::size_t j = 0; j + 1 < yGroups.size(); ++j) {
            const std::int64_t yGap = static_cast<std::int64_t>(yGroups[j + 1].first) - yGroups[j].last;
            if (xGap > xGapLimit && yGap > yGapLimit) {
                continue;
            }
            const std::int32_t a = cell(i, j);
            const std::int32_t b = cell(i + 1, j);
            const std::int32_t c = cell(i, j + 1);
            const std::int32_t d = cell(i + 1, j + 1);
            // A cell holding more than one blob makes the block ambiguous, so it casts no votes.
            if (a == -2 || b == -2 || c == -2 || d == -2) {
                continue;
            }
            JudgeBlock(blobs, votes, a, b, c, d);
        }
    }
    OrderByVotes(blobs, votes);
    // With two touches allowed, the first two blobs after ordering are always kept, and the list
    // is cut at the first later blob with a negative vote, dropping it and everything after it.
    if (tracker.maxTouchCount() == 2) {
        for (std::size_t k = 2; k < blobs.size(); ++k) {
            if (votes[k] < 0) {
                blobs.resize(k);
                break;
            }
        }
    }
}

void TwoPointsStage(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t xGapLimit,
                    std::int32_t yGapLimit) {
    // The rescue path needs exactly one blob now, two touches allowed, and two blobs in the last
    // frame.
    TrackingFrame& frame = tracker.Frame();
    if (tracker.TwoPoints().rescue && blobs.size() == 1 && tracker.maxTouchCount() == 2 &&
        frame.lastBlobs.size() == 2) {
        const CBlob& l0 = frame.lastBlobs[0];
        const CBlob& l1 = frame.lastBlobs[1];
        // The close pair is recorded only while it is empty, larger area first, when the last
        // frame's two boxes were within closeDistance, and it stays in the frame afterwards.
        if (frame.closePair.empty() && BoxesWithinGap(l0, l1, tracker.TwoPoints().closeDistance)) {
            const bool firstLarger = l0.area > l1.area;
            frame.closePair.push_back(firstLarger ? l0 : l1);
            frame.closePair.push_back(firstLarger ? l1 : l0);
        }
        // Without a recorded pair, the single blob is left as it is.
        if (frame.closePair.empty()) {
            return;
        }
        const float a = blobs.front().area;
        const float s = frame.closePair[0].area + frame.closePair[1].area;
        // The blob is split in two when its area exceeds the pair's summed area or that sum times
        // largeBlobAreaRatio; for example, pair areas 30 and 20 with a ratio of 0.8 split any blob
        // above 40.
        if (a > s || a > s * tracker.TwoPoints().largeBlobAreaRatio) {
            const auto [first, second] = SplitMergedBlob(l1, l0, blobs.front());
            blobs = {first, second};
        }
        // The rescue path returns without ghost voting.
        return;
    }
    VoteGhostBlobs(tracker, blobs, xGapLimit, yGapLimit);
}

void TwoPointsOff(CBlobTracker&, std::vector<CBlob>&, std::int32_t, std::int32_t) {}

namespace {

// Truncates the float box toward zero into an int rectangle.
IntRect BoxRect(const CBlob& blob) {
    return {static_cast<std::int32_t>(blob.boxLeft), static_cast<std::int32_t>(blob.boxTop),
            static_cast<std::int32_t>(blob.boxRight), static_cast<std::int32_t>(blob.boxBottom)};
}

// The test is inclusive on all sides, so rectangles that share only an edge still overlap.
bool Overlap(const IntRect& a, const IntRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Grows a range to at least minimum, with the odd extra pixel going to high: [10, 20] with minimum
// 15 grows by 5 to [8, 23].
void WidenTo(std::int32_t& low, std::int32_t& high, std::int64_t minimum) {
    const std::int64_t extent = static_cast<std::int64_t>(high) - low;
    if (extent < minimum) {
        const std::int64_t grow = minimum - extent;
        low = static_cast<std::int32_t>(low - grow / 2);
        high = static_cast<std::int32_t>(high + (grow - grow / 2));
    }
}

}  // namespace

std::vector<CBlob> RejectPalmNeighbours(const PalmRejectorRecord& record, const std::vector<CBlob>& blobs) {
    // When the record is off, the blobs come back unchanged.
    if (!record.use) {
        return blobs;
    }
    std::vector<CBlob> result;
    std::vector<IntRect> masks;
    for (const CBlob& blob : blobs) {
        // Only blobs larger than palmArea make a mask: the box widened to at least 2 * palmWidth
        // on each axis, then padded by nearDistance on every side.
        if (blob.area <= static_cast<float>(record.palmArea)) {
            continue;
        }
        IntRect mask = BoxRect(blob);
        const std::int64_t minimum = 2 * static_cast<std::int64_t>(record.palmWidth);
        WidenTo(mask.left, mask.right, minimum);
        WidenTo(mask.top, mask.bottom, minimum);
        mask.left -= record.nearDistance;
        mask.top -= record.nearDistance;
        mask.right += record.nearDistance;
        mask.bottom += record.nearDistance;
        masks.push_back(mask);
        // Palms sent here come ahead of every other kept blob; with nearDistance 0 or more, a
        // palm's own box lies inside its mask, so the second pass drops it.
        if (record.sendPalmItself) {
            result.push_back(blob);
        }
    }
    // Every blob, palms included, is kept only if its box touches no mask.
    for (const CBlob& blob : blobs) {
        const IntRect rect = BoxRect(blob);
        if (std::none_of(masks.begin(), masks.end(), [&](const IntRect& m) { return Overlap(rect, m); })) {
            result.push_back(blob);
        }
    }
    return result;
}

}  // namespace touchlib
