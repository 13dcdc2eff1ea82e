/*
 * Pairs each frame's detected blobs with the previous frame's fingers and carries identity and
 * motion forward. Every Track* entry point runs the same sequence: PrepareFrame pushes the
 * finished fingers onto history and rebuilds current from the blobs, Previous() then names that
 * pushed list, a matcher returns a MatchResult indexed by current finger, and FinishFrame applies
 * it. The matchers are greedy, a budgeted exhaustive search, greedy refined by a bounded search,
 * and Kuhn-Munkres. They share per-finger distances and candidate lists stored in frame.current,
 * so any matcher that reads them must run after the builder that fills them. The exhaustive search
 * falls back to Kuhn-Munkres when its work budget runs out.
 */
#include "commonlib/detect/tracker/TrackingAlgorithms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace touchlib {

namespace {

// The one gate shared by every matcher and by the weight matrix: a pair is allowed only when its
// cost is at most the integer limit.
bool WithinLimit(float cost, std::int32_t limit) {
    return cost <= static_cast<float>(limit);  // false for NaN
}

// Cost of continuing `previous` as `blob`, passing the frame interval through to the frame's own
// cost function.
float CostOf(const TrackingFrame& frame, const CFinger& previous, const CFinger& blob) {
    return frame.cost(previous, blob, frame.frameInterval);
}

}  // namespace

// Only meaningful after PrepareFrame has pushed the last fingers. An empty history yields one
// shared empty list, so nothing can match on the first frame.
const std::vector<CFinger>& TrackingFrame::Previous() const {
    static const std::vector<CFinger> kNone;
    return history.empty() ? kNone : history.back();
}

// Must run before Previous() and before any matcher. It moves the finished fingers into history
// and drops the oldest lists beyond kHistoryLimit. It then rebuilds current with one fresh finger
// per blob, in blob order. lastBlobs is emptied here so that FinishFrame can refill it.
void PrepareFrame(TrackingFrame& frame) {
    frame.history.push_back(frame.current);
    while (frame.history.size() > TrackingFrame::kHistoryLimit) {
        frame.history.pop_front();
    }
    frame.current.clear();
    frame.lastBlobs.clear();
    frame.current.reserve(frame.blobs.size());
    for (const CBlob& blob : frame.blobs) {
        frame.current.emplace_back(blob);
    }
}

// distances ends up indexed by previous finger, with previous.size() entries per current finger.
// Candidates are emptied so that a following BuildCandidateLists starts clean; RecursiveMatch
// reads only the distances.
void BuildDistanceLists(TrackingFrame& frame, const std::vector<CFinger>& previous) {
    for (CFinger& finger : frame.current) {
        finger.distances.clear();
        finger.candidates.clear();
        for (const CFinger& p : previous) {
            finger.distances.push_back(CostOf(frame, p, finger));
        }
    }
}

// Candidates hold the previous indices whose cost passes the limit, in ascending cost; the stable
// sort keeps lower indices first on ties. ImproveSearch relies on this order to stop scanning a
// blob at its first too-costly candidate.
void BuildCandidateLists(TrackingFrame& frame, const std::vector<CFinger>& previous) {
    BuildDistanceLists(frame, previous);
    for (CFinger& finger : frame.current) {
        for (std::size_t i = 0; i < previous.size(); ++i) {
            if (WithinLimit(finger.distances[i], frame.costLimit)) {
                finger.candidates.push_back(static_cast<std::int32_t>(i));
            }
        }
        std::stable_sort(finger.candidates.begin(), finger.candidates.end(), [&](std::int32_t a, std::int32_t b) {
            return finger.distances[static_cast<std::size_t>(a)] < finger.distances[static_cast<std::size_t>(b)];
        });
    }
}

// Takes allowed pairs cheapest first and skips any pair whose blob or previous finger is already
// used. With costs A-P 1, A-Q 2, B-P 3 and B-Q 100 it takes A-P, skips A-Q and B-P, then takes
// B-Q, for a total of 101 where the swap costs 5. Equal costs keep blob order, then candidate
// order, because both sorts are stable.
MatchResult GreedyMatch(TrackingFrame& frame, const std::vector<CFinger>& previous) {
    BuildCandidateLists(frame, previous);
    struct Record {
        float cost;
        std::int32_t blob;
        std::int32_t previous;
    };
    std::vector<Record> records;
    for (std::size_t j = 0; j < frame.current.size(); ++j) {
        for (std::int32_t i : frame.current[j].candidates) {
            records.push_back({frame.current[j].distances[static_cast<std::size_t>(i)], static_cast<std::int32_t>(j), i});
        }
    }
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.cost < b.cost; });
    MatchResult result{std::vector<std::int32_t>(frame.current.size(), -1), 0};
    std::vector<bool> previousTaken(previous.size(), false);
    // No more than min(blobs, previous) pairs can exist, so the scan stops once that many are
    // taken.
    const auto most = static_cast<std::int32_t>(std::min(frame.current.size(), previous.size()));
    for (const Record& r : records) {
        if (result.count >= most) {
            break;
        }
        if (result.match[static_cast<std::size_t>(r.blob)] >= 0 || previousTaken[static_cast<std::size_t>(r.previous)]) {
            continue;
        }
        result.match[static_cast<std::size_t>(r.blob)] = r.previous;
        previousTaken[static_cast<std::size_t>(r.previous)] = true;
        ++result.count;
    }
    return result;
}

namespace {

// Depth-first search over partial assignments: each level picks a later blob and an untaken
// allowed previous finger. Blobs may be skipped, so assignments with fewer pairs are visited too.
// The best assignment has the most pairs, then the lowest cost sum, among those that pass the
// frame's crossing test. Each pair looked at costs one budget unit and each crossing test costs n
// squared.
class RecursiveSearch {
public:
    RecursiveSearch(TrackingFrame& frame, const std::vector<CFinger>& previous, std::int64_t budget)
        : frame_(frame),
          previous_(previous),
          working_(frame.current.size(), -1),
          taken_(previous.size(), false),
          best_(frame.current.size(), -1),
          budget_(budget) {}

    // Returns false when the budget went negative; the best found so far may then be partial, and
    // RecursiveMatch discards it.
    bool Run() {
        Search(0, 0, 0.0);
        return budget_ >= 0;
    }
    MatchResult Result() const { return {best_, bestCount_}; }

private:
    // Once the budget is negative every later call fails too, so each open loop of the recursion
    // returns at its next step.
    bool Spend(std::int64_t amount) {
        budget_ -= amount;
        return budget_ >= 0;
    }

    // The budget is charged before the test, so once the budget is gone crosses is not called and
    // nothing more is recorded.
    bool NoCrossing() {
        const auto n = static_cast<std::int64_t>(working_.size());
        return Spend(n * n) && !frame_.crosses(frame_.current, previous_, working_);
    }

    void Search(std::size_t k, std::int32_t depth, double x) {
        // The root call records the empty assignment at cost 0. Any assignment with more pairs
        // replaces the best whatever its cost.
        if ((depth > bestCount_ || (depth == bestCount_ && x < bestCost_)) && NoCrossing()) {
            best_ = working_;
            bestCost_ = x;
            bestCount_ = depth;
        }
        for (std::size_t b = k; b < frame_.current.size(); ++b) {
            for (std::size_t u = 0; u < previous_.size(); ++u) {
                if (!Spend(1)) {
                    return;
                }
                if (taken_[u]) {
                    continue;
                }
                const float c = frame_.current[b].distances[u];
                // A pair is skipped when its cost is over the limit. It is also skipped when the
                // best already holds more pairs than this depth and adding the pair would not
                // bring the sum under the best cost.
                if (!WithinLimit(c, frame_.costLimit) || !(bestCount_ <= depth || x + c < bestCost_)) {
                    continue;
                }
                // The taken flag and the working slot are restored after the call, so sibling
                // branches see this level's state.
                taken_[u] = true;
                working_[b] = static_cast<std::int32_t>(u);
                Search(b + 1, depth + 1, x + c);
                taken_[u] = false;
                working_[b] = -1;
            }
        }
    }

    TrackingFrame& frame_;
    const std::vector<CFinger>& previous_;
    std::vector<std::int32_t> working_;
    std::vector<bool> taken_;
    std::vector<std::int32_t> best_;
    std::int32_t bestCount_ = 0;
    double bestCost_ = std::numeric_limits<double>::max();
    std::int64_t budget_;
};

// Bounded refinement of an existing result that tries only the first `closest_` candidates of each
// blob, in cost order. It records only assignments that reach min(blobs, previous) pairs, cost
// less than the caller's total and pass the crossing test. It writes straight into the caller's
// MatchResult and total through references, so each recorded assignment lowers the bar for the
// rest of the search. It reads candidate lists, so BuildCandidateLists must already have run on
// this frame.
class ImproveSearch {
public:
    ImproveSearch(TrackingFrame& frame, const std::vector<CFinger>& previous, std::int32_t closest,
                  MatchResult& best, double& bestCost, std::int64_t budget)
        : frame_(frame),
          previous_(previous),
          closest_(closest),
          best_(best),
          bestCost_(bestCost),
          working_(frame.current.size(), -1),
          taken_(previous.size(), false),
          budget_(budget) {}

    void Run() { Search(0, 0, 0.0); }

private:
    bool Spend(std::int64_t amount) {
        budget_ -= amount;
        return budget_ >= 0;
    }

    void Search(std::size_t k, std::int32_t depth, double x) {
        const auto n = static_cast<std::int32_t>(frame_.current.size());
        // Below full depth a call only extends the assignment; the recording step further down is
        // reached only when depth equals the smaller of the two counts.
        if (depth < n && depth < static_cast<std::int32_t>(previous_.size())) {
            for (std::size_t b = k; b < frame_.current.size(); ++b) {
                const std::vector<std::int32_t>& candidates = frame_.current[b].candidates;
                const std::size_t tries = std::min(static_cast<std::size_t>(closest_), candidates.size());
                for (std::size_t t = 0; t < tries; ++t) {
                    if (!Spend(1)) {
                        return;
                    }
                    const auto u = static_cast<std::size_t>(candidates[t]);
                    if (taken_[u]) {
                        continue;
                    }
                    // e includes this pair. Candidates are in ascending cost, so once e reaches
                    // the bar the remaining candidates of this blob cannot do better.
                    const double e = x + frame_.current[b].distances[u];
                    if (e >= bestCost_) {
                        // The rest of this blob's candidates cost more still.
                        if (best_.match[b] == 0) {
                            return;
                        }
                        break;
                    }
                    taken_[u] = true;
                    working_[b] = static_cast<std::int32_t>(u);
                    Search(b + 1, depth + 1, e);
                    taken_[u] = false;
                    working_[b] = -1;
                }
            }
            return;
        }
        const auto size = static_cast<std::int64_t>(working_.size());
        // The same n squared charge that RecursiveSearch makes before its crossing test.
        if (x < bestCost_ && Spend(size * size) && !frame_.crosses(frame_.current, previous_, working_)) {
            best_.match = working_;
            best_.count = depth;
            bestCost_ = x;
        }
    }

    TrackingFrame& frame_;
    const std::vector<CFinger>& previous_;
    std::int32_t closest_;
    MatchResult& best_;
    double& bestCost_;
    std::vector<std::int32_t> working_;
    std::vector<bool> taken_;
    std::int64_t budget_;
};

}  // namespace

// Builds distance lists only, since the search reads every previous index rather than the
// candidates. When the budget runs out the answer comes from Kuhn-Munkres over the same fingers,
// so callers always get a result.
MatchResult RecursiveMatch(TrackingFrame& frame, const std::vector<CFinger>& previous, std::int64_t budget) {
    BuildDistanceLists(frame, previous);
    RecursiveSearch search(frame, previous, budget);
    if (!search.Run()) {
        return KmMatch(frame, frame.current, previous);
    }
    return search.Result();
}

void RecursiveImprove(TrackingFrame& frame, std::int32_t closest, const std::vector<CFinger>& previous,
                      MatchResult& best, double& bestCost, std::int64_t budget) {
    // A closest count of zero or below means no cap: every candidate of each blob may be tried.
    const std::int32_t cap = closest > 0 ? closest : static_cast<std::int32_t>(previous.size());
    ImproveSearch(frame, previous, cap, best, bestCost, budget).Run();
}

// Rows are the smaller set; when the counts are equal, rows are the current fingers. An allowed
// weight is the negated cost rounded to the nearest integer, so maximising weight minimises cost.
// For example, cost 0.25 gives -0.75, which truncates to 0, and cost 101 gives -101.5, which
// truncates to -101. Disallowed pairs get kForbiddenWeight.
WeightMatrix BuildWeightMatrix(const TrackingFrame& frame, const std::vector<CFinger>& current,
                               const std::vector<CFinger>& previous) {
    WeightMatrix matrix;
    matrix.rowsArePrevious = previous.size() < current.size();
    matrix.rows = matrix.rowsArePrevious ? previous.size() : current.size();
    matrix.columns = matrix.rowsArePrevious ? current.size() : previous.size();
    matrix.weights.resize(matrix.rows * matrix.columns);
    for (std::size_t r = 0; r < matrix.rows; ++r) {
        for (std::size_t c = 0; c < matrix.columns; ++c) {
            const CFinger& p = matrix.rowsArePrevious ? previous[r] : previous[c];
            const CFinger& blob = matrix.rowsArePrevious ? current[c] : current[r];
            const float cost = frame.cost(p, blob, frame.frameInterval);
            matrix.weights[r * matrix.columns + c] = WithinLimit(cost, frame.costLimit)
                                                         ? static_cast<std::int64_t>(-static_cast<double>(cost) - 0.5)
                                                         : kForbiddenWeight;
        }
    }
    return matrix;
}

namespace {

// Labels and sums in 64 bits: rows of forbidden weights start at the smallest
// 32-bit value and sums of many weights leave the 32-bit range.
class KuhnMunkresRun {
public:
    // Starts from the given row labels with column labels at zero and every column free. The row
    // labels are copied, so two runs can start from the same values.
    KuhnMunkresRun(const WeightMatrix& m, const std::vector<std::int64_t>& rowLabels)
        : m_(m),
          rowLabel_(rowLabels),
          columnLabel_(m.columns, 0),
          columnRow_(m.columns, -1),
          slack_(m.columns),
          rowVisited_(m.rows),
          columnVisited_(m.columns) {}

    // Hungarian step for one row. It looks for an augmenting path over tight edges, where row
    // label plus column label equals the weight. If there is none, it lowers the labels of visited
    // rows, raises those of visited columns by the smallest slack, and tries again. Slack is reset
    // once per row and then reduced together with the labels. Returns false when no positive
    // finite slack is left, which leaves the row unmatched, as happens for a row whose weights are
    // all forbidden.
    bool AugmentRow(std::size_t r) {
        std::fill(slack_.begin(), slack_.end(), kInfinite);
        while (true) {
            std::fill(rowVisited_.begin(), rowVisited_.end(), false);
            std::fill(columnVisited_.begin(), columnVisited_.end(), false);
            if (FindPath(r)) {
                return true;
            }
            std::int64_t d = kInfinite;
            for (std::size_t j = 0; j < m_.columns; ++j) {
                if (!columnVisited_[j]) {
                    d = std::min(d, slack_[j]);
                }
            }
            if (d == 0 || d == kInfinite) {
                return false;
            }
            for (std::size_t i = 0; i < m_.rows; ++i) {
                if (rowVisited_[i]) {
                    rowLabel_[i] -= d;
                }
            }
            for (std::size_t j = 0; j < m_.columns; ++j) {
                if (columnVisited_[j]) {
                    columnLabel_[j] += d;
                } else if (slack_[j] != kInfinite) {
                    slack_[j] -= d;
                }
            }
        }
    }

    // Sum of weights over matched pairs, used to choose between the forward and reverse runs.
    std::int64_t MatchedSum() const {
        std::int64_t sum = 0;
        for (std::size_t j = 0; j < m_.columns; ++j) {
            if (columnRow_[j] >= 0) {
                sum += m_.At(static_cast<std::size_t>(columnRow_[j]), j);
            }
        }
        return sum;
    }
    const std::vector<std::int32_t>& Columns() const { return columnRow_; }

private:
    // Marks a slack not yet set; columns holding it are left out of the slack update.
    static constexpr std::int64_t kInfinite = std::numeric_limits<std::int32_t>::max();

    // Depth-first path search from row r. A column reached by a tight edge is taken if it is free,
    // or if its current row can move elsewhere, and columns are reassigned as the recursion
    // unwinds. Forbidden weights are never edges, and non-tight edges only lower the column's
    // slack.
    bool FindPath(std::size_t r) {
        rowVisited_[r] = true;
        for (std::size_t j = 0; j < m_.columns; ++j) {
            const std::int64_t w = m_.At(r, j);
            if (columnVisited_[j] || w == kForbiddenWeight) {
                continue;
            }
            const std::int64_t e = columnLabel_[j] + rowLabel_[r] - w;
            if (e != 0) {
                slack_[j] = std::min(slack_[j], e);
                continue;
            }
            columnVisited_[j] = true;
            if (columnRow_[j] < 0 || FindPath(static_cast<std::size_t>(columnRow_[j]))) {
                columnRow_[j] = static_cast<std::int32_t>(r);
                return true;
            }
        }
        return false;
    }

    const WeightMatrix& m_;
    std::vector<std::int64_t> rowLabel_;
    std::vector<std::int64_t> columnLabel_;
    std::vector<std::int32_t> columnRow_;
    std::vector<std::int64_t> slack_;
    std::vector<bool> rowVisited_;
    std::vector<bool> columnVisited_;
};

}  // namespace

// Each row label starts at the row's largest weight, a feasible start because column labels are
// zero. `failed` sits after the call, so every row is still tried after a failure. If any row
// failed, a second run from the same labels goes from the last row to the first, and the larger
// matched sum wins, with ties going to the forward run. For weights {-5, forbidden; -1, forbidden}
// the forward run gives column 0 to row 0 (-5), the reverse run gives it to row 1 (-1), and -1
// wins.
std::vector<std::int32_t> KuhnMunkres(const WeightMatrix& matrix) {
    std::vector<std::int64_t> labels(matrix.rows, kForbiddenWeight);
    for (std::size_t r = 0; r < matrix.rows; ++r) {
        for (std::size_t c = 0; c < matrix.columns; ++c) {
            labels[r] = std::max(labels[r], matrix.At(r, c));
        }
    }
    KuhnMunkresRun forward(matrix, labels);
    bool failed = false;
    for (std::size_t r = 0; r < matrix.rows; ++r) {
        failed = !forward.AugmentRow(r) || failed;
    }
    if (!failed) {
        return forward.Columns();
    }
    KuhnMunkresRun reverse(matrix, labels);
    for (std::size_t r = matrix.rows; r-- > 0;) {
        reverse.AugmentRow(r);
    }
    return forward.MatchedSum() < reverse.MatchedSum() ? reverse.Columns() : forward.Columns();
}

// Turns per-column rows into per-blob previous indices: when rows are previous fingers the column
// is the blob, otherwise the row is. The result has one slot per blob, with -1 when unmatched.
MatchResult MatchFromColumns(const WeightMatrix& matrix, const std::vector<std::int32_t>& columnRows) {
    const std::size_t blobs = matrix.rowsArePrevious ? matrix.columns : matrix.rows;
    MatchResult result{std::vector<std::int32_t>(blobs, -1), 0};
    for (std::size_t c = 0; c < columnRows.size(); ++c) {
        const std::int32_t r = columnRows[c];
        if (r < 0) {
            continue;
        }
        if (matrix.rowsArePrevious) {
            result.match[c] = r;
        } else {
            result.match[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(c);
        }
        ++result.count;
    }
    return result;
}

MatchResult KmMatch(const TrackingFrame& frame, const std::vector<CFinger>& current,
                    const std::vector<CFinger>& previous) {
    const WeightMatrix matrix = BuildWeightMatrix(frame, current, previous);
    return MatchFromColumns(matrix, KuhnMunkres(matrix));
}

// dt is floored at 1e-5 so that a zero or negative interval does not divide by zero. A move of (6,
// -2) over interval 2 gives velocity (3, -1); with smoothing starting at zero, the smoothed move
// is (3, -1) and the prediction lies that far past the new centre. Identity, state and downWait
// carry over, and age grows by one.
void UpdateFingerMotion(CFinger& finger, const CFinger& previous, float frameInterval) {
    const float dt = frameInterval < 0.00001f ? 0.00001f : frameInterval;
    finger.id = previous.id;
    finger.age = previous.age + 1;
    finger.moveX = finger.centerX - previous.centerX;
    finger.moveY = finger.centerY - previous.centerY;
    finger.areaChange = finger.area - previous.area;
    finger.velocityX = finger.moveX / dt;
    finger.velocityY = finger.moveY / dt;
    finger.smoothVelocityX = 0.5f * finger.smoothVelocityX + 0.5f * finger.moveX;
    finger.smoothVelocityY = 0.5f * finger.smoothVelocityY + 0.5f * finger.moveY;
    finger.predictedX = finger.centerX + finger.smoothVelocityX;
    finger.predictedY = finger.centerY + finger.smoothVelocityY;
    finger.accumulatedX = previous.accumulatedX + finger.moveX;
    finger.accumulatedY = previous.accumulatedY + finger.moveY;
    finger.state = previous.state;
    finger.downWait = previous.downWait;
}

void ApplyMatches(TrackingFrame& frame, const std::vector<CFinger>& previous, const MatchResult& result) {
    ApplyMatchesTo(frame.current, previous, result, frame.maxTouchCount, frame.frameInterval);
}

// Builds the new list in current order and stops once it holds maxTouchCount fingers. Matched
// fingers are kept while there is room. An unmatched blob becomes a new finger only while matched
// plus new stays below maxTouchCount, because the counter starts at the match count, and leftover
// blobs are dropped. An index outside previous counts as unmatched.
void ApplyMatchesTo(std::vector<CFinger>& current, const std::vector<CFinger>& previous, const MatchResult& result,
                    std::int32_t maxTouchCount, float frameInterval) {
    const auto limit = static_cast<std::size_t>(std::max(maxTouchCount, 0));
    std::int32_t counter = result.count;
    std::vector<CFinger> fingers;
    for (std::size_t j = 0; j < current.size() && fingers.size() < limit; ++j) {
        CFinger& finger = current[j];
        const std::int32_t i = j < result.match.size() ? result.match[j] : -1;
        if (i >= 0 && static_cast<std::size_t>(i) < previous.size()) {
            UpdateFingerMotion(finger, previous[static_cast<std::size_t>(i)], frameInterval);
            fingers.push_back(std::move(finger));
        } else if (counter < maxTouchCount) {
            ++counter;
            finger.id = kNewFingerId;
            finger.moveX = finger.moveY = 0;
            finger.areaChange = 0;
            finger.velocityX = finger.velocityY = 0;
            finger.predictedX = finger.centerX;
            finger.predictedY = finger.centerY;
            finger.smoothVelocityX = finger.smoothVelocityY = 0;
            finger.accumulatedX = finger.accumulatedY = 0;
            finger.age = 0;
            fingers.push_back(std::move(finger));
        }
    }
    current = std::move(fingers);
}

// When rescue is on, lastBlobs, emptied in PrepareFrame, receives the blob part of each kept
// finger, and closePair is cleared when fewer than two fingers remain.
void FinishFrame(TrackingFrame& frame, const MatchResult& result, const std::vector<CFinger>& previous) {
    ApplyMatches(frame, previous, result);
    if (frame.rescue) {
        for (const CFinger& finger : frame.current) {
            frame.lastBlobs.push_back(static_cast<const CBlob&>(finger));
        }
        if (frame.current.size() < 2) {
            frame.closePair.clear();
        }
    }
}

// Each entry point calls PrepareFrame before Previous(), because the previous list is the one
// PrepareFrame has just pushed.
void TrackGreedy(CBlobTracker& tracker) {
    TrackingFrame& frame = tracker.Frame();
    PrepareFrame(frame);
    const std::vector<CFinger>& previous = frame.Previous();
    FinishFrame(frame, GreedyMatch(frame, previous), previous);
}

void TrackRecursive(CBlobTracker& tracker) {
    TrackingFrame& frame = tracker.Frame();
    PrepareFrame(frame);
    const std::vector<CFinger>& previous = frame.Previous();
    FinishFrame(frame, RecursiveMatch(frame, previous), previous);
}

// Greedy runs first, which also builds the candidate lists the improvement reads. The improvement
// runs only when the blob count is strictly below a positive max_blob_count_of_recursive. total is
// the greedy cost sum, and RecursiveImprove lowers it as it records cheaper assignments.
void TrackRecursiveWithGreedy(CBlobTracker& tracker) {
    TrackingFrame& frame = tracker.Frame();
    PrepareFrame(frame);
    const std::vector<CFinger>& previous = frame.Previous();
    MatchResult result = GreedyMatch(frame, previous);
    const auto n = static_cast<std::int32_t>(frame.current.size());
    const std::int32_t maxBlobs = frame.settings.max_blob_count_of_recursive;
    if (maxBlobs > 0 && n < maxBlobs) {
        double total = 0;
        for (std::size_t j = 0; j < result.match.size(); ++j) {
            if (result.match[j] >= 0) {
                total += frame.current[j].distances[static_cast<std::size_t>(result.match[j])];
            }
        }
        RecursiveImprove(frame, frame.settings.max_match_closest_count, previous, result, total);
    }
    FinishFrame(frame, result, previous);
}

// Kuhn-Munkres needs no distance or candidate lists; it computes the costs into its own matrix.
void TrackKm(CBlobTracker& tracker) {
    TrackingFrame& frame = tracker.Frame();
    PrepareFrame(frame);
    const std::vector<CFinger>& previous = frame.Previous();
    FinishFrame(frame, KmMatch(frame, frame.current, previous), previous);
}

}  // namespace touchlib
