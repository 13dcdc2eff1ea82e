#pragma once

#include <cstdint>
#include <vector>

namespace touchlib {

// One blob of one frame, in beam-image pixels.
struct CBlob {
    float centerX = 0;
    float centerY = 0;
    // Mean of the contour points; 0 when not computed.
    float hitX = 0;
    float hitY = 0;
    float area = 0;
    float boxLeft = 0;
    float boxTop = 0;
    float boxRight = 0;
    float boxBottom = 0;
    std::int32_t boundLeft = 0;
    std::int32_t boundTop = 0;
    std::int32_t boundRight = 0;
    std::int32_t boundBottom = 0;
    float angle = 0;
    // 0 plain, 1 confirmed alone by an interval, 3 largest of a shared interval.
    std::int32_t kind = 0;
    std::int32_t tag = 0;
    std::int32_t outlineIndex = -1;
    float velocityX = 0;
    float velocityY = 0;

    float BoxWidth() const { return boxRight - boxLeft; }
    float BoxHeight() const { return boxBottom - boxTop; }
};

inline constexpr std::int32_t kBlobKindPlain = 0;
inline constexpr std::int32_t kBlobKindAlone = 1;
inline constexpr std::int32_t kBlobKindLargestShared = 3;

inline bool IsConfirmedKind(std::int32_t kind) {
    return kind == kBlobKindAlone || kind == kBlobKindLargestShared;
}

// The order of every sort of blobs: larger area first, then smaller centre x,
// then smaller centre y.
inline bool BlobOrder(const CBlob& a, const CBlob& b) {
    if (a.area != b.area) {
        return a.area > b.area;
    }
    if (a.centerX != b.centerX) {
        return a.centerX < b.centerX;
    }
    return a.centerY < b.centerY;
}

inline constexpr std::int32_t kMaxTouchIds = 128;
// Id of a finger that waits for Dispatch to give it an id.
inline constexpr std::int32_t kNewFingerId = 128;

enum FingerState : std::int32_t {
    kFingerNew = 0,
    kFingerPending = 1,
    kFingerDown = 2,
    kFingerMoving = 3,
    kFingerHandedOver = 4,
};

// A tracked blob.
struct CFinger : CBlob {
    // 0..127; kNewFingerId while waiting for an id; -1 none.
    std::int32_t id = -1;
    std::int32_t age = 0;
    float moveX = 0;
    float moveY = 0;
    float smoothVelocityX = 0;
    float smoothVelocityY = 0;
    float predictedX = 0;
    float predictedY = 0;
    float accumulatedX = 0;
    float accumulatedY = 0;
    float areaChange = 0;
    bool lost = false;
    std::int32_t upWait = 0;
    std::vector<float> distances;
    std::vector<std::int32_t> candidates;
    std::int32_t state = kFingerNew;
    std::int32_t downWait = 0;

    CFinger() = default;
    explicit CFinger(const CBlob& blob) : CBlob(blob) {}
};

// The event every listener receives by value.
struct BlobTouchEvent {
    std::int32_t id = 0;
    std::int32_t tag = 0;
    float x = 0;
    float y = 0;
    float height = 0;
    float width = 0;
    float angle = 0;
    float area = 0;
    float dx = 0;
    float dy = 0;
    float extra = 0;
};

inline BlobTouchEvent MakeBlobTouchEvent(const CFinger& finger) {
    BlobTouchEvent event;
    event.id = finger.id;
    event.tag = finger.tag;
    event.x = finger.centerX;
    event.y = finger.centerY;
    event.height = finger.BoxHeight();
    event.width = finger.BoxWidth();
    event.angle = finger.angle;
    event.area = finger.area;
    event.dx = finger.moveX;
    event.dy = finger.moveY;
    event.extra = finger.kind == kBlobKindAlone ? -3.0f : (finger.kind == kBlobKindLargestShared ? 2.0f : 0.0f);
    return event;
}

class ITouchListener {
public:
    virtual ~ITouchListener() = default;
    virtual void OnTouchDown(BlobTouchEvent event) = 0;
    virtual void OnTouchUpdate(BlobTouchEvent event) = 0;
    virtual void OnTouchUp(BlobTouchEvent event) = 0;
};

}  // namespace touchlib
