#pragma once

#include "commonlib/detect/tracker/Blob.h"

#include <cstdint>
#include <functional>
#include <vector>

// Gathers blobs lying close together into classes.
namespace touchlib {

struct BlobClusters {
    std::vector<std::vector<std::int32_t>> members;
    std::vector<CBlob> representatives;
};

// The first class whose representative `near` the blob takes it; the
// representative becomes the area-weighted blend.
BlobClusters ClusterBlobsBy(const std::vector<CBlob>& blobs,
                            const std::function<bool(const CBlob& representative, const CBlob& blob)>& near);
// Classes of blobs whose centres lie closer than `radius` to the representative.
BlobClusters ClusterBlobs(const std::vector<CBlob>& blobs, double radius);
// Per class, copies of its members in blob order (equivalent blobs kept once).
std::vector<std::vector<CBlob>> BlobClassSets(const std::vector<CBlob>& blobs, double radius);
// From each class, in class order, its first `countPerClass` blobs in blob order.
std::vector<CBlob> ClassifyEdgeBlobs(const std::vector<CBlob>& blobs, double radius, std::int32_t countPerClass);

}  // namespace touchlib
