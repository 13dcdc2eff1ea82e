/*
 * Groups blobs greedily into clusters and keeps a few blobs per cluster. Each blob joins the first
 * cluster whose representative the predicate accepts. That representative then becomes an
 * area-weighted blend of itself and the blob, so later blobs are compared with the blend rather
 * than with the first member, and the result depends on input order.
 */
#include "commonlib/detect/tracker/BlobClasses.h"

#include "commonlib/detect/tracker/BlobGeometry.h"

#include <algorithm>
#include <set>

namespace touchlib {

namespace {

// This is a blob's weight in a blend: its area, or else its box area with a zero-width or
// zero-height side widened to one pixel, so a point box weighs 1.
float ClusterArea(const CBlob& blob) {
    if (blob.area != 0) {
        return blob.area;
    }
    float left = blob.boxLeft;
    float right = blob.boxRight;
    float top = blob.boxTop;
    float bottom = blob.boxBottom;
    if (left == right) {
        left -= 0.5f;
        right += 0.5f;
    }
    if (top == bottom) {
        top -= 0.5f;
        bottom += 0.5f;
    }
    return (right - left) * (bottom - top);
}

}  // namespace

BlobClusters ClusterBlobsBy(const std::vector<CBlob>& blobs,
                            const std::function<bool(const CBlob& representative, const CBlob& blob)>& near) {
    BlobClusters clusters;
    if (blobs.empty()) {
        return clusters;
    }
    // A lone blob is its own representative and is not blended.
    if (blobs.size() == 1) {
        clusters.members.push_back({0});
        clusters.representatives = blobs;
        return clusters;
    }
    std::vector<float> summedAreas;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const CBlob& blob = blobs[i];
        const float g = ClusterArea(blob);
        bool taken = false;
        for (std::size_t c = 0; c < clusters.representatives.size(); ++c) {
            CBlob& rep = clusters.representatives[c];
            if (!near(rep, blob)) {
                continue;
            }
            const float f = summedAreas[c];
            // f is the cluster's summed weight so far; for example, weights of 30 and 10 blend at
            // 0.75 and 0.25.
            rep = BlendBlobs(rep, blob, f / (f + g), g / (f + g));
            summedAreas[c] = f + g;
            clusters.members[c].push_back(static_cast<std::int32_t>(i));
            taken = true;
            break;
        }
        if (!taken) {
            clusters.representatives.push_back(blob);
            summedAreas.push_back(g);
            clusters.members.push_back({static_cast<std::int32_t>(i)});
        }
    }
    return clusters;
}

BlobClusters ClusterBlobs(const std::vector<CBlob>& blobs, double radius) {
    const auto r = static_cast<float>(radius);
    return ClusterBlobsBy(blobs, [r](const CBlob& rep, const CBlob& blob) {
        return PointsWithin(rep.centerX, rep.centerY, blob.centerX, blob.centerY, r);
    });
}

std::vector<std::vector<CBlob>> BlobClassSets(const std::vector<CBlob>& blobs, double radius) {
    std::vector<std::vector<CBlob>> sets;
    for (const std::vector<std::int32_t>& members : ClusterBlobs(blobs, radius).members) {
        // Members are sorted larger area first; two blobs that are equal under BlobOrder leave
        // only one copy in the set.
        std::set<CBlob, decltype(&BlobOrder)> ordered(&BlobOrder);
        for (std::int32_t index : members) {
            ordered.insert(blobs[static_cast<std::size_t>(index)]);
        }
        sets.emplace_back(ordered.begin(), ordered.end());
    }
    return sets;
}

std::vector<CBlob> ClassifyEdgeBlobs(const std::vector<CBlob>& blobs, double radius, std::int32_t countPerClass) {
    std::vector<CBlob> kept;
    for (const std::vector<CBlob>& set : BlobClassSets(blobs, radius)) {
        // A negative count keeps nothing. The output holds each cluster's largest blobs, cluster
        // by cluster, in the order the clusters were created.
        const std::size_t n = std::min<std::size_t>(set.size(), static_cast<std::size_t>(std::max(countPerClass, 0)));
        kept.insert(kept.end(), set.begin(), set.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return kept;
}

}  // namespace touchlib
