/*
 * Keeps one touch frame's contact table and reports its frame ends to a listener. Open asks the
 * services layer for the frame's screen object, starts the queue thread, binds a virtual digitizer
 * or else the frame's own, and then routes the object's records through OnScreenPoint into the
 * queue, where handle updates the snapshot on the queue thread. SetPlacement and BindDisplay store
 * the grid cell and the display binding that MapPoint uses to turn a frame's 0..32767 coordinates
 * into composite ones. Four mutexes split the state: screen object, listener, snapshot and
 * placement.
 */
#include "service/screen/single/SingleScreen.h"

#include <algorithm>
#include <cstdio>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

namespace {

// One frame's full coordinate span. A grid cell's offset is its row or column times this, so row 1
// of a 2 x 2 grid starts at y 32768.
constexpr std::int32_t kCellSpan = 32768;
// Size of the buffer for the digitizer failure message; snprintf cuts a longer message to this
// size.
constexpr std::size_t kMessageLimit = 1024;

// Upper-cases only ASCII letters, whatever the locale; every other byte, including multibyte
// UTF-8, passes through unchanged.
std::string Upper(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

}  // namespace

SingleScreen::SingleScreen(ScreenObjectServices& services, platform::DisplayInfo& displays)
    : services_(services), displays_(displays) {
    // Names the queue thread that the base class runs handle on.
    SetThreadName("member-points");
}

SingleScreen::~SingleScreen() {
    // Close destroys the screen object and stops the queue but leaves digitizer_ in place, so the
    // digitizer is given back here, after both.
    Close();
    if (digitizer_) services_.DetachAndCloseDigitizer(digitizer_);
    digitizer_.reset();
}

void SingleScreen::SetPlacement(const PhysicalScreenConfig& entry, std::int32_t totalRows, std::int32_t totalColumns,
                                std::int32_t virtualDigitizerId) {
    {
        // The lock is released before BindDisplay because that method takes placementLock_ itself,
        // and the mutex is not recursive.
        std::lock_guard guard(placementLock_);
        row_ = entry.calibration.rowInMatrix;
        column_ = entry.calibration.colInMatrix;
        monitorIndex_ = entry.monitorIndex;
    }
    BindDisplay(entry.monitorIndex);
    std::lock_guard guard(placementLock_);
    totalRows_ = totalRows;
    totalColumns_ = totalColumns;
    virtualDigitizerId_ = virtualDigitizerId;
    // Offsets place the cell in a space totalColumns x 32768 wide and totalRows x 32768 high;
    // MapPoint divides by the grid size afterwards.
    rowOffset_ = row_ * kCellSpan;
    columnOffset_ = column_ * kCellSpan;
}

void SingleScreen::BindDisplay(std::int32_t index) {
    const std::vector<platform::MonitorInfo> monitors = displays_.Monitors();
    // When no monitors are reported, the earlier binding, or the unbound 1 x 1 default, stays.
    if (monitors.empty()) return;
    const bool known = index >= 0 && static_cast<std::size_t>(index) < monitors.size();
    // An index of -1, or one past the end of the list, binds the first monitor.
    const platform::MonitorInfo& monitor = monitors[known ? static_cast<std::size_t>(index) : 0];
    const platform::ScreenRect desktop = platform::VirtualScreenBounds(monitors);
    std::lock_guard guard(placementLock_);
    monitorLeft_ = monitor.x;
    monitorTop_ = monitor.y;
    monitorWidth_ = monitor.width;
    monitorHeight_ = monitor.height;
    virtualWidth_ = desktop.width;
    virtualHeight_ = desktop.height;
}

bool SingleScreen::Open(const std::u16string& path, const std::u16string& serial) {
    // Close also resets the placement, so a reopen takes its digitizer index from the reset 1 x 1
    // grid.
    if (screen_) Close();
    std::unique_ptr<IScreenObject> screen;
    const int code = services_.OpenCvScreenByPath(path, kMemberAppStrategy, screen);
    if (code != 0 || !screen) {
        // Returns before Start, so a failed open leaves the queue thread stopped and asks for no
        // digitizer.
        GetErrorLog().LogError("open device:%s fail:%d\n", OutsideText(WideStringToString(path)).c_str(), code);
        return false;
    }
    // Start comes before the point callback is set below, so the queue is running when the first
    // records are pushed.
    Start();
    serial_ = serial;
    closed_ = false;

    std::int32_t row, column, totalRows, totalColumns, index;
    {
        std::lock_guard guard(placementLock_);
        row = row_;
        column = column_;
        totalRows = totalRows_;
        totalColumns = totalColumns_;
        // An explicit id wins. Otherwise the row-major cell index is used: row 1, column 2 in 3
        // columns gives 5.
        index = virtualDigitizerId_ >= 0 ? virtualDigitizerId_ : row_ * totalColumns_ + column_;
    }
    // A digitizer kept from an earlier open is given back first, so that its
    // user count does not grow with every reopen.
    if (digitizer_) services_.DetachAndCloseDigitizer(digitizer_);
    // A non-zero answer means the virtual digitizer was not obtained, and the frame's own
    // interface is tried instead.
    if (services_.OpenVirtualDigitizerForScreen(digitizer_, index) == 0) {
        services_.AttachDigitizerToScreen(*screen, digitizer_);
    } else {
        char message[kMessageLimit];
        std::snprintf(message, sizeof(message),
                      "Fail to open expected digitizer [%d,%d].\nMake sure there are more than %d kx mt digitizers "
                      "installed.\nAnd this physical_screen:[%s] won't touching as a digitizer.\n",
                      row, column, totalRows * totalColumns, WideStringToString(serial).c_str());
        GetErrorLog().LogError("%s", message);
        const int physical = services_.OpenPhysicalDigitizerForScreen(screen.get(), digitizer_);
        // The digitizer is kept when it is open (0) or still being looked for (pending); any other
        // code leaves none.
        if (physical != 0 && physical != ScreenObjectServices::kDigitizerPending) digitizer_.reset();
    }
    // Passes this screen as `user`, which OnScreenPoint casts back.
    screen->SetPointCallback(&SingleScreen::OnScreenPoint, this);
    // Published under screenLock_ last, so CallScreen finds either no object or one that is fully
    // wired.
    std::lock_guard guard(screenLock_);
    screen_ = std::move(screen);
    return true;
}

void SingleScreen::Close() {
    // Set before teardown. Serial and digitizer are deliberately left as they are.
    closed_ = true;
    std::unique_ptr<IScreenObject> screen;
    {
        std::lock_guard guard(screenLock_);
        screen = std::move(screen_);
    }
    // Destroyed outside the lock: stopping the device waits for its thread.
    screen.reset();
    // Comes after the screen object is destroyed, which stops the device.
    Stop();
    ClearFrameListener();
    std::lock_guard guard(placementLock_);
    // Placement returns to an unplaced 1 x 1 grid; monitor binding and noTransform_ are not
    // touched.
    ResetPlacementLocked();
}

// The caller must hold placementLock_.
void SingleScreen::ResetPlacementLocked() {
    row_ = 0;
    column_ = 0;
    rowOffset_ = 0;
    columnOffset_ = 0;
    totalRows_ = 1;
    totalColumns_ = 1;
    virtualDigitizerId_ = -1;
}

void SingleScreen::SetFrameListener(ScreenScanner* listener) {
    std::lock_guard guard(listenerLock_);
    listener_ = listener;
}

void SingleScreen::ClearFrameListener() { SetFrameListener(nullptr); }

// Returns a copy, so the caller reads a consistent table while the queue thread keeps updating it.
ScreenSnapshot SingleScreen::GetSnapshot() const {
    std::lock_guard guard(snapshotLock_);
    return snapshot_;
}

std::u16string SingleScreen::GetSerial() const { return serial_; }

bool SingleScreen::MatchesSerial(const std::string& serial) const {
    // Both sides are upper-cased the same way, so "ABC1" matches u"abc1" but "abc" does not.
    return Upper(serial) == Upper(WideStringToString(serial_));
}

void SingleScreen::SetNoTransform(bool on) {
    std::lock_guard guard(placementLock_);
    noTransform_ = on;
}

void SingleScreen::SetCalibration(const Matrix4& matrix) {
    CallScreen([&matrix](IScreenObject& screen) { screen.SetCalibration(matrix); });
}

void SingleScreen::ApplyScreenOptions(const ScreenOptions& options) {
    CallScreen([&options](IScreenObject& screen) { screen.ApplyScreenOptions(options); });
}

bool SingleScreen::ReadDeviceInfo(const DeviceInfoCallback& callback, void* user) {
    return CallScreen([&callback, user](IScreenObject& screen) { screen.SetDeviceInfoCallback(callback, user); });
}

bool SingleScreen::ResetLightLevels() {
    bool done = false;
    // done stays false when there is no screen object. screenLock_ is held for the whole blocking
    // reset, so Close waits for it to finish.
    CallScreen([&done](IScreenObject& screen) { done = screen.ResetLightLevels(); });
    return done;
}

bool SingleScreen::IsClosed() const { return closed_; }

std::shared_ptr<IDigitizerDevice> SingleScreen::Digitizer() const { return digitizer_; }

ScreenContact SingleScreen::MapPoint(const ScreenContact& contact) const {
    std::lock_guard guard(placementLock_);
    if (noTransform_) return contact;
    ScreenContact mapped = contact;
    // The monitor path needs a bound display: a non-negative monitor index and a desktop size
    // other than the unbound 1 x 1 default.
    if (monitorIndex_ >= 0 && !(virtualWidth_ == 1 && virtualHeight_ == 1) && virtualWidth_ > 0 &&
        virtualHeight_ > 0) {
        // 64-bit intermediates: the products leave 32 bits on wide desktops.
        mapped.x = static_cast<std::int32_t>(
            (std::int64_t{contact.x} * monitorWidth_ + std::int64_t{monitorLeft_} * kCellSpan) / virtualWidth_);
        // Example: a monitor at x 1920, 1920 wide, on a 3840-wide desktop maps x 0 to
        // 1920*32768/3840 = 16384, and maps x 32768 to 32768.
        mapped.y = static_cast<std::int32_t>(
            (std::int64_t{contact.y} * monitorHeight_ + std::int64_t{monitorTop_} * kCellSpan) / virtualHeight_);
        // Sizes are scaled by the monitor's share of the desktop, with no offset.
        mapped.width = static_cast<std::int32_t>(std::int64_t{contact.width} * monitorWidth_ / virtualWidth_);
        mapped.height = static_cast<std::int32_t>(std::int64_t{contact.height} * monitorHeight_ / virtualHeight_);
        return mapped;
    }
    // Guards the divisions below against a zero or negative grid size.
    const std::int32_t columns = totalColumns_ > 0 ? totalColumns_ : 1;
    const std::int32_t rows = totalRows_ > 0 ? totalRows_ : 1;
    // Example: row 1 of 2 maps y 16384 to (32768 + 16384) / 2 = 24576.
    mapped.x = (columnOffset_ + contact.x) / columns;
    mapped.y = (rowOffset_ + contact.y) / rows;
    mapped.width = contact.width / columns;
    mapped.height = contact.height / rows;
    return mapped;
}

void SingleScreen::OnScreenPoint(const TouchPointData& record, void* user) {
    // Only enqueues the record; the table is updated later, in handle on the queue thread.
    static_cast<SingleScreen*>(user)->Push(record);
}

void SingleScreen::handle(TouchPointData& record) {
    const bool contact = record.type == kTouchDown || record.type == kTouchMove || record.type == kTouchUp;
    // Contact ids outside 0..63 would index past the table. Frame markers and other types skip
    // this check because their id is not used.
    if (contact && (record.id < 0 || record.id >= ScreenSnapshot::kSlotCount)) {
        // Only a down is logged, so one dropped contact is logged once and not once per move.
        if (record.type == kTouchDown) GetErrorLog().LogError("single screen drops contact id %d\n", record.id);
        return;
    }
    {
        std::lock_guard guard(snapshotLock_);
        switch (record.type) {
            case kTouchDown:
            case kTouchMove: {
                ScreenContact& slot = snapshot_.slots[static_cast<std::size_t>(record.id)];
                // Only a real change of the slot counts, so the count always
                // equals the filled slots.
                if (slot.id == -1) ++snapshot_.activeCount;
                slot = {static_cast<std::int16_t>(record.id), record.x, record.y, record.w, record.h};
                break;
            }
            case kTouchUp: {
                ScreenContact& slot = snapshot_.slots[static_cast<std::size_t>(record.id)];
                // An up for an empty slot changes nothing, so a repeated up cannot drive the count
                // negative.
                if (slot.id != -1) --snapshot_.activeCount;
                slot = ScreenContact{};
                break;
            }
            case kFrameEnd:
                ++snapshot_.frameCount;
                break;
            default:
                break;
        }
    }
    // snapshotLock_ is released before the listener runs, so on_frame may call GetSnapshot.
    // listenerLock_ is held during on_frame, so SetFrameListener from another thread waits for it,
    // and calling SetFrameListener from on_frame would deadlock.
    if (record.type != kFrameEnd) return;
    std::lock_guard guard(listenerLock_);
    if (listener_ != nullptr) listener_->on_frame(*this);
}

}  // namespace KX_MT_Service
