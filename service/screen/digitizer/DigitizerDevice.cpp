/*
 * Turns the touch records a screen passes to OnTouch into digitizer contact reports and sends them
 * to a HID device as feature reports. The points of a frame are mapped through the calibration
 * matrix and collected until the frame-end record. The click and writing optimisations then
 * rewrite or hold them, BuildReports packs them into batches of up to 32 contacts, and
 * QueueReports hands the batches to a sender thread. StartWith must run before touches are
 * accepted, and StopAndClose ends sending after queuing an up for every contact still down.
 * optionsLock_ guards the frame and option state, sendLock_ the device pointer and the queue, and
 * ownerLock_ only the owner.
 */
#include "service/screen/digitizer/DigitizerDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "platform/digitizer/DigitizerReports.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// The slot's id byte carries id + 1, so ids above 254 cannot be told apart.
constexpr int kMaxContactId = 254;

// Truncates toward zero; values beyond 32 bits saturate.
std::int32_t TruncateToInt32(double value) {
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t ClampCoordinate(double value) {
    return std::clamp(TruncateToInt32(value), 0, static_cast<std::int32_t>(platform::kDigitizerMaxCoordinate));
}

// Extents are clamped to the same range as coordinates, with no matrix applied.
std::int32_t ClampExtent(int value) {
    return std::clamp(value, 0, static_cast<int>(platform::kDigitizerMaxCoordinate));
}

// Ids up to kMaxContactId fit the 16-bit field unchanged.
ForwardedPoint ToClickPoint(const DigitizerContact& c) {
    return {static_cast<std::int16_t>(c.id), c.x, c.y, c.width, c.height};
}

}  // namespace

DigitizerDevice::DigitizerDevice(platform::HidSystem& system, platform::Clock& clock)
    : system_(system), clock_(clock) {
    // Closing logs; the logger must outlive a digitizer destroyed at exit.
    GetErrorLog();
}

DigitizerDevice::~DigitizerDevice() { StopAndClose(); }

void DigitizerDevice::SetPhysicalSize(std::int32_t width, std::int32_t height) {
    std::lock_guard guard(optionsLock_);
    physicalWidth_ = width;
    physicalHeight_ = height;
    RecomputeThresholdsLocked();
}

void DigitizerDevice::RecomputeThresholdsLocked() {
    // Widened to 64 bits so two large sides cannot overflow; a zero or negative sum clears the
    // thresholds instead of dividing by it.
    const std::int64_t sides = std::int64_t{physicalWidth_} + physicalHeight_;
    if (sides <= 0) {
        thresholds_ = {};
        return;
    }
    // 65536 units are spread over the sum of the sides: 1040 + 585 = 1625 gives about 40.33, so a
    // click distance of 10 becomes 403. The writing threshold is stored squared because
    // OptimizeWriting compares it with a squared distance, so a pen-up length of 5 gives 201,
    // squared 40401.
    const double unitsPerMm = 32768.0 * 2 / static_cast<double>(sides);
    thresholds_.click = TruncateToInt32(options_.dbclickDistance * unitsPerMm);
    const std::int64_t pen = TruncateToInt32(options_.maxLengthOfPenUp * unitsPerMm);
    thresholds_.writing = pen * pen;
}

void DigitizerDevice::SetOptions(const DigitizerOptions& options) {
    std::lock_guard guard(optionsLock_);
    // Identical options change nothing, not even the click state.
    if (options == options_) return;
    // Turning writing off sends what is still held before the tracks are dropped, so held moves
    // are not lost.
    if (options_.writingEnable > 0 && options.writingEnable <= 0) {
        FlushHeldContacts();
        tracks_.clear();
        heldContacts_.clear();
    }
    if (pointClicker_) pointClicker_->ResetDownPoint();
    options_ = options;
    // Without a full physical size the thresholds keep their previous values.
    if (physicalWidth_ != 0 && physicalHeight_ != 0) RecomputeThresholdsLocked();
}

void DigitizerDevice::SetCalibration(const double* entries, int count) {
    if (entries == nullptr || count <= 0) return;
    std::lock_guard guard(optionsLock_);
    // Copies at most the matrix size; shorter input leaves the remaining entries as they were.
    std::copy_n(entries, std::min<std::size_t>(static_cast<std::size_t>(count), matrix_.size()), matrix_.begin());
}

void DigitizerDevice::SetInject(bool use, std::int32_t port) {
    std::lock_guard guard(optionsLock_);
    injectUse_ = use;
    injectPort_ = port;
}

bool DigitizerDevice::InjectUse() const {
    std::lock_guard guard(optionsLock_);
    return injectUse_;
}

std::int32_t DigitizerDevice::InjectPort() const {
    std::lock_guard guard(optionsLock_);
    return injectPort_;
}

bool DigitizerDevice::OnTouch(int id, int type, int x, int y, int width, int height) {
    if (!IsOpen()) return false;
    // Frame begin needs no state, so it returns before taking the lock.
    if (type == kFrameBegin) return true;
    std::lock_guard guard(optionsLock_);
    if (type == kFrameEnd) {
        EndFrameLocked();
        return true;
    }
    // Out-of-range ids are accepted but dropped, and logged only on touch down rather than on
    // every move.
    if (id < 0 || id > kMaxContactId) {
        if (type == kTouchDown) GetErrorLog().LogError("digitizer drops contact id %d\n", id);
        return true;
    }
    // A projective mapping with entries 12 and 13 as translation and entries 3, 7 and 15 as
    // divisor; adding 0.5 before truncation rounds, so with the identity matrix x 100 maps to
    // 100.5 and lands on 100, while a negative result truncates toward zero and is clamped to 0.
    const std::array<double, 16>& m = matrix_;
    const double d = x * m[3] + y * m[7] + m[15];
    const double mappedX = (x * m[0] + y * m[4] + m[12]) / d + 0.5;
    const double mappedY = (x * m[1] + y * m[5] + m[13]) / d + 0.5;
    // A degenerate matrix gives no position at all; the point is dropped.
    if (!std::isfinite(mappedX) || !std::isfinite(mappedY)) return true;
    // Contacts wait here, already clamped to the digitizer range, until the frame-end record.
    frameContacts_.push_back(
        {id, ClampCoordinate(mappedX), ClampCoordinate(mappedY), ClampExtent(width), ClampExtent(height), type});
    return true;
}

void DigitizerDevice::SetOwner(IDigitizerOwner* owner) {
    std::lock_guard guard(ownerLock_);
    owner_ = owner;
}

void DigitizerDevice::ReleaseOwner() {
    IDigitizerOwner* owner = nullptr;
    {
        std::lock_guard guard(ownerLock_);
        // Taken under the lock but called outside it, so ResetDigitizer runs without ownerLock_
        // held, and a second ReleaseOwner finds null and does nothing.
        owner = std::exchange(owner_, nullptr);
    }
    if (owner != nullptr) owner->ResetDigitizer();
}

bool DigitizerDevice::IsOpen() const {
    // device_ is guarded by sendLock_; open means StartWith has set it and StopAndClose has not
    // yet taken it.
    std::lock_guard guard(sendLock_);
    return device_ != nullptr;
}

void DigitizerDevice::EndFrameLocked() {
    // Click runs before writing, so the writing optimisation sees positions already pinned;
    // frameContacts_ is then emptied for the next frame.
    OptimizeClick();
    OptimizeWriting();
    BuildReports(frameContacts_);
    frameContacts_.clear();
}

void DigitizerDevice::OptimizeClick() {
    if (options_.dbclickEnable <= 0 || !pointClicker_) return;
    // Only single-contact frames take part; any other count resets the pending down point.
    if (frameContacts_.size() != 1) {
        pointClicker_->ResetDownPoint();
        return;
    }
    DigitizerContact& contact = frameContacts_.front();
    ForwardedPoint point = ToClickPoint(contact);
    const std::uint64_t now = clock_.NowMs();
    const std::int32_t radius = thresholds_.click;
    const std::int32_t interval = options_.dbclickInterval;
    switch (contact.type) {
        case kTouchDown:
            pointClicker_->CheckSecondDown(radius, interval, point, now);
            break;
        case kTouchMove:
            pointClicker_->PinToDownPoint(radius, point, interval, now);
            break;
        case kTouchUp:
            pointClicker_->ClassifyUp(radius, point, interval, now);
            break;
        // Other types keep their position unchanged.
        default:
            return;
    }
    // The contact keeps its own id: a pinned position must not move the
    // contact onto another contact's id, or its up would never match its down.
    contact.x = point.x;
    contact.y = point.y;
    contact.width = point.w;
    contact.height = point.h;
}

void DigitizerDevice::OptimizeWriting() {
    if (options_.writingEnable <= 0 || options_.maxWaitFrameCount <= 0) return;
    const std::size_t maxWait = static_cast<std::size_t>(options_.maxWaitFrameCount);
    std::size_t remaining = frameContacts_.size();
    std::size_t i = 0;
    while (i < remaining) {
        DigitizerContact& c = frameContacts_[i];
        WritingTrack& track = tracks_[c.id];
        if (track.Empty()) track.Start(c);
        std::deque<DigitizerContact>& held = heldContacts_[c.id];
        if (c.type == kTouchMove) {
            // 64-bit differences keep the squared distance from overflowing.
            const std::int64_t dx = std::int64_t{track.predicted.x} - c.x;
            const std::int64_t dy = std::int64_t{track.predicted.y} - c.y;
            // A move is suspect when it lands near the predicted point and its area has shrunk
            // below meanArea times ratioAreaDecreaseTo.
            const bool suspect = dx * dx + dy * dy < thresholds_.writing &&
                                 track.meanArea * options_.ratioAreaDecreaseTo >
                                     static_cast<double>(std::int64_t{c.width} * c.height);
            if (suspect) {
                held.push_back(c);
                // Once more than maxWait moves are held, the oldest is sent in this slot instead;
                // with maxWaitFrameCount 2, the third suspect move in a row sends the first one.
                if (held.size() > maxWait) {
                    c = held.front();
                    held.pop_front();
                    track.Update(c);
                } else {
                    // A held move leaves the frame by swapping with the last active contact; i is
                    // not advanced, so the swapped-in contact is processed next, and the order
                    // within the frame changes.
                    std::swap(c, frameContacts_[remaining - 1]);
                    --remaining;
                    continue;
                }
            } else {
                // A normal move releases every held move of this id, each into its own batch by
                // position, so they go out one batch after another before this frame's contacts.
                ReleaseHeldContacts(held);
                held.clear();
                track.Update(c);
            }
        } else if (c.type == kTouchUp) {
            // An up is placed at the last position sent, and its held moves and its track are
            // discarded.
            c.x = track.last.x;
            c.y = track.last.y;
            heldContacts_.erase(c.id);
            tracks_.erase(c.id);
        }
        ++i;
    }
    // Drops the held contacts parked past remaining.
    frameContacts_.resize(remaining);
    FlushHeldContacts();
}

void DigitizerDevice::ReleaseHeldContacts(const std::deque<DigitizerContact>& held) {
    // Batch i collects the i-th held move of each released id, so no batch holds one id twice.
    if (heldBatches_.size() < held.size()) heldBatches_.resize(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) heldBatches_[i].push_back(held[i]);
}

void DigitizerDevice::FlushHeldContacts() {
    for (const std::vector<DigitizerContact>& batch : heldBatches_) BuildReports(batch);
    heldBatches_.clear();
}

void DigitizerDevice::BuildReports(const std::vector<DigitizerContact>& contacts) {
    ContactReportBatch batch;
    for (const DigitizerContact& c : contacts) {
        batch.Append(c.type, c.id, c.x, c.y, c.width, c.height);
        // liveContacts_ follows what has been reported down, so StopAndClose can send the matching
        // ups.
        if (c.type == kTouchUp) liveContacts_.erase(c.id);
        else liveContacts_[c.id] = c;
        if (batch.count == static_cast<std::int32_t>(ContactReportBatch::kCapacity)) {
            QueueReports(batch);
            batch = ContactReportBatch{};
        }
    }
    // The last batch is queued even when empty; an empty batch sends no report.
    QueueReports(batch);
}

void DigitizerDevice::QueueReports(const ContactReportBatch& batch) {
    bool wake = false;
    {
        std::lock_guard guard(sendLock_);
        // A queue that holds reports has its sender awake, already woken, or
        // held until ReleaseSends wakes it.
        wake = sendQueue_.empty() && !sendsHeld_;
        sendQueue_.push_back(batch);
    }
    if (wake) sendEvents_.Set(kReportsQueued);
}

void DigitizerDevice::HoldSends() {
    std::lock_guard guard(sendLock_);
    sendsHeld_ = true;
}

void DigitizerDevice::ReleaseSends() {
    bool wake = false;
    {
        std::lock_guard guard(sendLock_);
        // Wakes only when sends were held and something is waiting; releasing twice wakes once.
        wake = std::exchange(sendsHeld_, false) && !sendQueue_.empty();
    }
    if (wake) sendEvents_.Set(kReportsQueued);
}

std::unique_ptr<platform::HidDevice> DigitizerDevice::OpenInterface(const std::u16string& path) {
    int error = 0;
    std::unique_ptr<platform::HidDevice> device = system_.Open(path, error);
    if (!device) GetErrorLog().LogError(" create file fail @: %d\n", error);
    return device;
}

bool DigitizerDevice::StartWith(std::unique_ptr<platform::HidDevice> opened) {
    // Shared so SendContacts can keep using the device while StopAndClose takes it out of device_.
    std::shared_ptr<platform::HidDevice> device = std::move(opened);
    std::array<std::uint8_t, platform::kDigitizerReportLength> open{};
    open[0] = platform::kOpenReportId;
    open[1] = platform::kOpenReportMode;
    // The open feature report is sent before the send thread exists, so it precedes every contact
    // report.
    device->SetFeature(open);
    {
        std::lock_guard guard(optionsLock_);
        // Each open starts with a fresh click state.
        pointClicker_ = std::make_shared<PointClicker>();
    }
    // A stop event left set by an earlier close would end the new thread at once.
    sendEvents_.Reset(kStopSending);
    sendEvents_.Reset(kReportsQueued);
    {
        std::lock_guard guard(sendLock_);
        device_ = device;
        // Nothing queued by a point that raced an earlier close goes out now;
        // what is queued from here on sets the event again.
        sendQueue_.clear();
    }
    try {
        sendThread_ = std::thread([this] {
            platform::NameCurrentThread("digitizer-send");
            SendThread();
        });
    } catch (const std::system_error&) {
        GetErrorLog().LogError(" create send data thread fail\n");
        {
            std::lock_guard guard(sendLock_);
            device_.reset();
        }
        // No thread will send on the device, so it is closed here, and false tells the caller the
        // start failed.
        device->Close();
        return false;
    }
    return true;
}

void DigitizerDevice::StopAndClose() {
    if (!IsOpen()) return;
    {
        std::lock_guard guard(optionsLock_);
        std::vector<DigitizerContact> ups;
        // Each live contact is copied as an up, so no contact stays down after close; these are
        // queued before the stop event, and the send thread drains the queue before it returns.
        for (auto [id, contact] : liveContacts_) {
            contact.type = kTouchUp;
            ups.push_back(contact);
        }
        if (!ups.empty()) BuildReports(ups);
        frameContacts_.clear();
        heldBatches_.clear();
        heldContacts_.clear();
        tracks_.clear();
    }
    sendEvents_.Set(kStopSending);
    if (sendThread_.joinable()) {
        GetErrorLog().Log("wait in digitizer device...\n");
        sendThread_.join();
        GetErrorLog().Log("done");
    }
    std::shared_ptr<platform::HidDevice> device;
    {
        std::lock_guard guard(sendLock_);
        // Taken out under the lock and closed outside it; SendContacts then sees null and sends
        // nothing.
        device = std::move(device_);
        sendQueue_.clear();
    }
    if (device) device->Close();
}

void DigitizerDevice::SendThread() {
    for (;;) {
        // The stop wins over reports, and what is queued still goes out first.
        const std::size_t event = sendEvents_.WaitAny();
        std::unique_lock lock(sendLock_);
        while (!sendQueue_.empty()) {
            // Copied out and sent without the lock, so OnTouch can queue more meanwhile; the loop
            // also drains what arrives while sending.
            const ContactReportBatch batch = sendQueue_.front();
            sendQueue_.pop_front();
            lock.unlock();
            SendContacts(batch.count, batch.main.data());
            // Lifted contacts go out after the main list, each with status 4.
            SendContacts(batch.liftedCount, batch.lifted.data());
            lock.lock();
        }
        if (event == kStopSending) return;
    }
}

void DigitizerDevice::SendContacts(std::int32_t count, const std::uint8_t* slots) {
    std::shared_ptr<platform::HidDevice> device;
    {
        std::lock_guard guard(sendLock_);
        // The copied pointer keeps the device alive for the whole send even if StopAndClose takes
        // device_.
        device = device_;
    }
    if (!device) return;
    std::int32_t sent = 0;
    while (sent < count) {
        // Slots are split across reports of at most kContactsPerReport each: a count of twice that
        // plus one sends three reports, the last with one slot.
        const std::int32_t n = std::min<std::int32_t>(count - sent, platform::kContactsPerReport);
        std::array<std::uint8_t, platform::kDigitizerReportLength> report{};
        report[0] = platform::kContactReportId;
        report[1] = platform::kContactReportMode;
        std::memcpy(&report[platform::kContactSlotsOffset], slots + sent * platform::kContactSlotSize,
                    static_cast<std::size_t>(n) * platform::kContactSlotSize);
        report[platform::kContactCountOffset] = static_cast<std::uint8_t>(n);
        device->SetFeature(report);
        sent += n;
    }
}

}  // namespace KX_MT_Service
