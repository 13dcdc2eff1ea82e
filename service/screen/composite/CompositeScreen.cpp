/*
 * Merges the touch contacts of several physical frames (SingleScreen) into one stream of composite
 * frames. Devices join by serial against a configuration set: the first accepted serial fixes the
 * group in current_ until the last member leaves. Each member calls on_frame as its listener.
 * Under lock_, the master's trigger merges every member's snapshot into records with composite
 * ids, wraps them in begin and end markers that carry the frame counter and time, and pushes them
 * through PushRange; handle hands each point to the callback. A member removed with contacts down
 * sends their ups and waits in retiring_ until ForwardFrameMarker passes that frame's end marker.
 * Screens are closed outside lock_, because their queue may be inside on_frame waiting for it.
 */
#include "service/screen/composite/CompositeScreen.h"

#include <algorithm>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

namespace {

// -1 marks a slot with no composite id; MergeLocked and AppendUpsLocked test for a negative id.
std::array<std::int32_t, ScreenSnapshot::kSlotCount> EmptyIdMap() {
    std::array<std::int32_t, ScreenSnapshot::kSlotCount> map;
    map.fill(-1);
    return map;
}

}  // namespace

CompositeScreen::CompositeScreen(ScreenObjectServices& services, TouchFrameDirectory& frames,
                                 CompositePointCallback callback, void* user, platform::DisplayInfo& displays,
                                 platform::Clock& clock)
    : services_(services), frames_(frames), displays_(displays), clock_(clock), callback_(callback), user_(user) {
    SetThreadName("composite-in");
}

// CloseAll runs first, so the up records of contacts still down are pushed before Stop is called.
CompositeScreen::~CompositeScreen() {
    CloseAll();
    Stop();
}

void CompositeScreen::SetConfigSet(const CompositeScreenConfigSet& set) {
    std::lock_guard guard(lock_);
    configSet_ = set;
}

CompositeScreenConfig CompositeScreen::CurrentConfig() const {
    std::lock_guard guard(lock_);
    return current_;
}

// A frame whose serial cannot be read is skipped. The result tells whether any screen is held, not
// whether every one opened.
bool CompositeScreen::OpenAll() {
    for (const DeviceListEntry& entry : frames_.ListTouchFrames()) {
        std::u16string serial;
        if (frames_.ReadSerial(entry.path, serial) != 0) continue;
        AddDevice(serial, entry.path);
    }
    return HasScreens();
}

// True means the serial is refused. While no group is fixed, the serial chooses its group through
// serialIndex and that group becomes current_. Every later serial must then belong to it.
bool CompositeScreen::RefuseUnknownLocked(const std::u16string& serial, PhysicalScreenConfig& entry) {
    // The serial came from the panel or a device: escaped for the log.
    const std::string text = OutsideText(WideStringToString(serial));
    if (current_.screens.empty()) {
        const auto group = configSet_.serialIndex.find(serial);
        if (group == configSet_.serialIndex.end()) {
            GetErrorLog().Log("device with sn:%s is not physcial device of composite screen\n", text.c_str());
            return true;
        }
        const auto config = configSet_.groups.find(group->second);
        if (config == configSet_.groups.end()) {
            GetErrorLog().Log("composite screen with group_id:[%d] of physical_screen(sn:%s) is not found\n",
                              group->second, text.c_str());
            return true;
        }
        current_ = config->second;
    }
    const auto found = current_.screens.find(serial);
    if (found == current_.screens.end()) {
        GetErrorLog().Log("device with sn:%s is not physcial device of current composite screen[%d]\n", text.c_str(),
                          current_.groupId);
        return true;
    }
    entry = found->second;
    return false;
}

bool CompositeScreen::AddDevice(const std::u16string& serial, const std::u16string& path) {
    PhysicalScreenConfig entry;
    std::int32_t totalRows, totalColumns;
    {
        std::lock_guard guard(lock_);
        if (RefuseUnknownLocked(serial, entry)) return false;
        // A serial already attached counts as success without a second open.
        if (index_.count(serial) != 0) return true;
        totalRows = current_.totalRows;
        totalColumns = current_.totalCols;
    }

    // The screen is built and opened without lock_, using totals copied while locked.
    auto screen = std::make_unique<SingleScreen>(services_, displays_);
    screen->SetPlacement(entry, totalRows, totalColumns, entry.virtualDigitizerId);
    if (!screen->Open(path, serial)) {
        // A group that no frame joined does not stay fixed.
        std::lock_guard guard(lock_);
        ResetWhenEmptyLocked();
        return false;
    }
    screen->SetCalibration(entry.calibration.matrix);
    screen->SetFrameListener(this);

    // Declared before the guard, so a duplicate screen is destroyed only after the lock is
    // released.
    std::unique_ptr<SingleScreen> duplicate;
    std::lock_guard guard(lock_);
    // Another caller may have added the same serial while this one was opening it.
    if (index_.count(serial) != 0) {
        duplicate = std::move(screen);
        return true;
    }
    // index_ maps a serial to its position in members_.
    index_[serial] = members_.size();
    members_.push_back({std::move(screen), ScreenSnapshot{}, EmptyIdMap(), {}});
    return true;
}

void CompositeScreen::RemoveDevice(const std::u16string& serial) {
    SingleScreen* screen = nullptr;
    {
        std::lock_guard guard(lock_);
        const auto found = index_.find(serial);
        if (found == index_.end()) return;
        screen = members_[found->second].screen.get();
    }
    // Outside the lock: the frame's queue may be inside on_frame waiting for it.
    screen->Close();

    // Declared before the guard, so the screen is destroyed after the lock is left, unless it
    // moves into retiring_.
    std::unique_ptr<SingleScreen> removed;
    std::lock_guard guard(lock_);
    const auto found = index_.find(serial);
    // Looked up again because the lock was released during Close, and the member may have been
    // removed or moved meanwhile.
    if (found == index_.end()) return;
    const std::size_t position = found->second;
    Member& member = members_[position];
    std::vector<CompositeScreenPoint> ups;
    AppendUpsLocked(member, ups);
    removed = std::move(member.screen);
    // The last member moves into the gap and its index entry is updated, so members_ keeps no
    // order.
    if (position + 1 != members_.size()) {
        member = std::move(members_.back());
        index_[member.screen->GetSerial()] = position;
    }
    members_.pop_back();
    index_.erase(found);
    // Clearing master_ lets the next on_frame choose a new master instead of using the removed
    // screen.
    if (master_ == removed.get()) master_ = nullptr;
    // frameId is read before PushFrameLocked increments the counter, so it is the id of the up
    // frame. The screen stays alive until that frame's end marker is forwarded.
    if (!ups.empty()) {
        const std::int32_t frameId = frameCounter_;
        const std::int32_t time = PushFrameLocked(ups);
        retiring_.push_back({frameId, time, std::move(removed)});
    }
    ResetWhenEmptyLocked();
}

void CompositeScreen::CloseAll() {
    // Swapping the members out makes IsMemberLocked reject them while Close drains their queues.
    std::vector<Member> members;
    {
        std::lock_guard guard(lock_);
        if (members_.empty()) return;
        master_ = nullptr;
        members.swap(members_);
        index_.clear();
    }
    // Outside the lock, as in RemoveDevice; the frames are no longer members,
    // so their last frame ends merge nothing.
    for (Member& member : members) member.screen->Close();

    std::lock_guard guard(lock_);
    std::vector<CompositeScreenPoint> ups;
    for (Member& member : members) AppendUpsLocked(member, ups);
    if (!ups.empty()) {
        const std::int32_t frameId = frameCounter_;
        const std::int32_t time = PushFrameLocked(ups);
        for (Member& member : members) retiring_.push_back({frameId, time, std::move(member.screen)});
    }
    ResetWhenEmptyLocked();
}

// With the last member gone, the counter restarts at 0 and the group is cleared, so the next
// AddDevice chooses a group anew.
void CompositeScreen::ResetWhenEmptyLocked() {
    if (!members_.empty()) return;
    frameCounter_ = 0;
    current_ = CompositeScreenConfig{};
}

bool CompositeScreen::HasScreens() const {
    std::lock_guard guard(lock_);
    return !members_.empty();
}

SingleScreen* CompositeScreen::FindScreen(const std::string& serial) const {
    std::lock_guard guard(lock_);
    const auto found = index_.find(StringToWideString(serial));
    return found == index_.end() ? nullptr : members_[found->second].screen.get();
}

std::vector<std::string> CompositeScreen::ListDeviceSerials() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> serials;
    for (const Member& member : members_) serials.push_back(WideStringToString(member.screen->GetSerial()));
    return serials;
}

bool CompositeScreen::ContainsSerial(const std::u16string& serial) const {
    std::lock_guard guard(lock_);
    // With a group fixed, only its serials count; otherwise any serial in the set does.
    if (!current_.screens.empty()) return current_.screens.count(serial) != 0;
    return configSet_.serialIndex.count(serial) != 0;
}

bool CompositeScreen::IsConfiguredSerial(const std::u16string& serial) const {
    std::lock_guard guard(lock_);
    if (current_.screens.empty()) return false;
    return configSet_.serialIndex.count(serial) != 0;
}

// The first member matching the serial decides. The result is -1 when none matches or its serial
// is missing from current_.
std::int32_t CompositeScreen::GetVirtualDigitizerId(const std::string& serial) const {
    std::lock_guard guard(lock_);
    for (const Member& member : members_) {
        if (!member.screen->MatchesSerial(serial)) continue;
        const auto entry = current_.screens.find(member.screen->GetSerial());
        return entry == current_.screens.end() ? -1 : entry->second.virtualDigitizerId;
    }
    return -1;
}

// Nothing changes for a serial that is not attached. Otherwise the live screen, current_ and the
// group's copy in the set all get the new matrix.
void CompositeScreen::SetScreenCalibration(const PhysicalScreenConfig& entry) {
    std::lock_guard guard(lock_);
    const auto found = index_.find(entry.serialNumber);
    if (found == index_.end()) return;
    members_[found->second].screen->SetCalibration(entry.calibration.matrix);
    current_.screens[entry.serialNumber] = entry;
    // A frame attached again after the whole group was detached starts from
    // the set, which then holds the new matrix as the saved file does.
    if (const auto group = configSet_.groups.find(current_.groupId); group != configSet_.groups.end()) {
        if (const auto screen = group->second.screens.find(entry.serialNumber); screen != group->second.screens.end()) {
            screen->second.calibration.matrix = entry.calibration.matrix;
        }
    }
}

void CompositeScreen::ApplyDeviceSettings(const ScreenOptions& options) {
    std::lock_guard guard(lock_);
    for (const Member& member : members_) member.screen->ApplyScreenOptions(options);
}

bool CompositeScreen::ReadAllDeviceInfo(const DeviceInfoCallback& callback, void* user) {
    return ReadDeviceInfoWhere(callback, user, [](const SingleScreen&) { return true; });
}

bool CompositeScreen::ReadDeviceInfoOf(const DeviceInfoCallback& callback, void* user, const std::string& serial) {
    return ReadDeviceInfoWhere(callback, user,
                               [&serial](const SingleScreen& screen) { return screen.MatchesSerial(serial); });
}

// Pointers are collected under the lock and read without it. The result is always true; a failed
// read is only logged.
bool CompositeScreen::ReadDeviceInfoWhere(const DeviceInfoCallback& callback, void* user,
                                          const std::function<bool(const SingleScreen&)>& wanted) {
    std::vector<SingleScreen*> screens;
    {
        std::lock_guard guard(lock_);
        for (const Member& member : members_) {
            if (wanted(*member.screen)) screens.push_back(member.screen.get());
        }
    }
    // Outside the lock: a frame that knows its property answers at once, and
    // the answer goes out to the panel and the clients.
    for (SingleScreen* screen : screens) {
        if (!screen->ReadDeviceInfo(callback, user)) GetErrorLog().LogError("read device info fail:%d\n", 0);
    }
    return true;
}

bool CompositeScreen::RescaleBySerial(const std::string& serial) {
    SingleScreen* screen = FindScreen(serial);
    // Outside the lock: the reset waits for the frame's answer.
    return screen != nullptr && screen->ResetLightLevels();
}

// currentDevice_ is stored even without a matching member, but master_ changes only on a match.
void CompositeScreen::SetCurrentDevice(const std::string& serial) {
    std::lock_guard guard(lock_);
    currentDevice_ = serial;
    for (const Member& member : members_) {
        if (member.screen->MatchesSerial(serial)) {
            master_ = member.screen.get();
            return;
        }
    }
}

// When on, only the current device skips its transform; every other member keeps transforming.
void CompositeScreen::SetSingleScreenMode(bool on) {
    std::lock_guard guard(lock_);
    singleScreenMode_ = on;
    for (const Member& member : members_) {
        member.screen->SetNoTransform(on && member.screen->MatchesSerial(currentDevice_));
    }
}

// The marker reaches each attached member's digitizer, then each retiring screen's digitizer not
// yet reached. done is declared outside the locked block, so released screens are destroyed after
// the lock is left.
void CompositeScreen::ForwardFrameMarker(const CompositeScreenPoint& marker) {
    // Frames whose last frame has ended are destroyed after the lock is left.
    std::vector<Retiring> done;
    {
        std::lock_guard guard(lock_);
        std::vector<IDigitizerDevice*> reached;
        for (const Member& member : members_) {
            const std::shared_ptr<IDigitizerDevice> digitizer = member.screen->Digitizer();
            if (!digitizer) continue;
            digitizer->OnTouch(marker.id, marker.type, marker.x, marker.y, marker.width, marker.height);
            reached.push_back(digitizer.get());
        }
        for (auto it = retiring_.begin(); it != retiring_.end();) {
            const std::shared_ptr<IDigitizerDevice> digitizer = it->screen->Digitizer();
            // A digitizer shared with an attached frame has had the marker already.
            if (digitizer && std::find(reached.begin(), reached.end(), digitizer.get()) == reached.end()) {
                digitizer->OnTouch(marker.id, marker.type, marker.x, marker.y, marker.width, marker.height);
                reached.push_back(digitizer.get());
            }
            // This matches MarkerLocked's fields: a screen retired with frameCounter_ 7 at time t
            // is released by the end marker with id 7 and x t.
            if (marker.type == kFrameEnd && marker.id == it->frameId && marker.x == it->time) {
                done.push_back(std::move(*it));
                it = retiring_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool CompositeScreen::IsMemberLocked(const SingleScreen* screen) const {
    for (const Member& member : members_) {
        if (member.screen.get() == screen) return true;
    }
    return false;
}

// Nothing merges until the group's totals are known. The first member to call when there is no
// master becomes it. After that, only the master's trigger or a closed screen's merges, so one
// frame carries all members.
void CompositeScreen::on_frame(SingleScreen& screen) {
    std::lock_guard guard(lock_);
    if (current_.totalRows == 0 || current_.totalCols == 0) return;
    // A frame being taken out by CloseAll still ends frames while its queue drains.
    if (!IsMemberLocked(&screen)) return;
    if (master_ == nullptr) master_ = &screen;
    if (&screen != master_ && !screen.IsClosed()) return;

    std::vector<CompositeScreenPoint> records;
    if (singleScreenMode_) {
        for (Member& member : members_) {
            if (member.screen->MatchesSerial(currentDevice_)) MergeLocked(member, records);
        }
    } else {
        for (Member& member : members_) MergeLocked(member, records);
        // In composite mode, a master with no active contacts is cleared, so whichever member
        // triggers next leads.
        if (master_ != nullptr && master_->GetSnapshot().activeCount == 0) master_ = nullptr;
    }
    PushFrameLocked(records);
}

// The clock's value is cut to its low 32 bits and read as signed: 2^32 + 5 gives 5, and 2^31 gives
// INT32_MIN.
std::int32_t CompositeScreen::NowMs() const {
    // A 32-bit millisecond counter that wraps, as the frame times have always been.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(clock_.NowMs()));
}

CompositeScreenPoint CompositeScreen::MarkerLocked(std::int32_t type, std::int32_t time) const {
    CompositeScreenPoint marker;
    marker.id = frameCounter_;
    marker.type = type;
    marker.x = time;
    marker.x2 = time;
    return marker;
}

// Both markers are built before the counter is incremented, so they carry the same id. The time is
// returned so callers can match the end marker later.
std::int32_t CompositeScreen::PushFrameLocked(std::vector<CompositeScreenPoint>& records) {
    const std::int32_t time = NowMs();
    std::vector<CompositeScreenPoint> frame;
    frame.reserve(records.size() + 2);
    frame.push_back(MarkerLocked(kFrameBegin, time));
    for (CompositeScreenPoint& record : records) frame.push_back(std::move(record));
    frame.push_back(MarkerLocked(kFrameEnd, time));
    ++frameCounter_;
    // Pushed under the lock, so frames of different triggering threads keep
    // their order.
    PushRange(frame);
    return time;
}

CompositeScreenPoint CompositeScreen::RecordLocked(const SingleScreen& screen, const ScreenContact& contact,
                                                   std::int32_t id, std::int32_t type) const {
    ScreenContact mapped = screen.MapPoint(contact);
    CompositeScreenPoint record;
    record.id = id;
    record.type = type;
    // Under respective the primary fields keep the frame's own coordinates; the second set always
    // holds the mapped ones.
    const ScreenContact& own = current_.respective != 0 ? contact : mapped;
    record.x = own.x;
    record.y = own.y;
    record.width = own.width;
    record.height = own.height;
    record.digitizer = screen.Digitizer();
    record.x2 = mapped.x;
    record.y2 = mapped.y;
    record.width2 = mapped.width;
    record.height2 = mapped.height;
    return record;
}

// Compares each slot of the member's new snapshot with the previous one, and does nothing unless
// its frame count advanced. remaining counts active contacts on both sides, and a slot filled in
// both uses two of them. Example: previous 1 contact in slot 0 and now 2 in slots 0 and 3 gives 3;
// the move in slot 0 leaves 1, the down in slot 3 leaves 0, and the scan stops.
void CompositeScreen::MergeLocked(Member& member, std::vector<CompositeScreenPoint>& out) {
    const ScreenSnapshot cur = member.screen->GetSnapshot();
    const ScreenSnapshot& prev = member.previous;
    // Any member with new frames becomes master; the last such member in the scan wins.
    if (cur.frameCount > prev.frameCount) master_ = member.screen.get();
    if (cur.frameCount <= prev.frameCount) return;

    std::int32_t remaining = prev.activeCount + cur.activeCount;
    for (std::size_t k = 0; k < kSlots && remaining > 0; ++k) {
        const ScreenContact& now = cur.slots[k];
        const ScreenContact& before = prev.slots[k];
        const bool filled = now.id != -1;
        const bool wasFilled = before.id != -1;
        std::int32_t& compositeId = member.idMap[k];
        if (filled) {
            // A slot whose id was taken by AppendUpsLocked counts as new, so it gets a fresh id
            // and a down.
            const bool fresh = !wasFilled || compositeId < 0;
            if (fresh) compositeId = AllocateTouchId(ids_);
            out.push_back(RecordLocked(*member.screen, now, compositeId, fresh ? kTouchDown : kTouchMove));
            // Kept so that a later removal can send the up where the stream last had the contact.
            member.lastRecords[k] = out.back();
            remaining -= wasFilled ? 2 : 1;
        } else if (wasFilled) {
            if (compositeId >= 0) {
                // The up reports the contact's last position, from the previous snapshot.
                out.push_back(RecordLocked(*member.screen, before, compositeId, kTouchUp));
                FreeTouchId(compositeId, ids_);
            }
            compositeId = -1;
            member.lastRecords[k] = CompositeScreenPoint{};
            remaining -= 1;
        }
    }
    member.previous = cur;
}

// Frees every composite id the member still holds, each with an up.
void CompositeScreen::AppendUpsLocked(Member& member, std::vector<CompositeScreenPoint>& out) {
    for (std::size_t k = 0; k < kSlots; ++k) {
        std::int32_t& compositeId = member.idMap[k];
        if (compositeId < 0) continue;
        // Where the stream last had the contact.
        CompositeScreenPoint up = member.lastRecords[k];
        up.type = kTouchUp;
        out.push_back(std::move(up));
        FreeTouchId(compositeId, ids_);
        compositeId = -1;
    }
    // Resetting previous makes a later merge treat every contact as new.
    member.previous = ScreenSnapshot{};
}

// Each point reaches the callback together with the user pointer given at construction; without a
// callback it is dropped.
void CompositeScreen::handle(CompositeScreenPoint& point) {
    if (callback_ != nullptr) callback_(point, user_);
}

}  // namespace KX_MT_Service
