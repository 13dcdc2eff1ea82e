/*
 * Turns reports of frames arriving and leaving, and the bus request to stop connecting them, into
 * opens and closes on the core and the composite registry. PlugIn, PlugOut and CollectionArrival
 * change nothing while the session is locked; removals seen then are queued in removedWhileLocked_
 * and replayed by OnSessionUnlocked. The constructor registers with the bus and takes the stop
 * message id, and the destructor gives both back. onMessage does not act at once: it posts
 * StopFromConnecting to the event loop, guarded by a weak_ptr to lifetime_ so that a task run
 * after destruction does nothing.
 */
#include "panel/device/FrameConnector.h"

#include <utility>

#include "commonlib/device/DeviceIdentity.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/commands/ControlCommands.h"

namespace KX_MT_Service {
namespace {

// Index of the indexed string read in CollectionArrival.
constexpr std::uint8_t kCollectionString = 6;
// Text carried by every stop-from-connecting status record.
constexpr const char* kStopText = "stop from connecting device";

}  // namespace

// stopMessageId_ may read links_ after the move because links_ is declared before it in the class,
// so it is built first.
FrameConnector::FrameConnector(Links links)
    : links_(std::move(links)), stopMessageId_(links_.bus.GetMessageId(kMsgStopPlatformFromConnectDevice)) {
    links_.bus.AddListener(this);
}

FrameConnector::~FrameConnector() {
    links_.bus.RemoveListener(this);
    // Pairs with the GetMessageId call in the constructor.
    links_.bus.ReleaseMessageId(kMsgStopPlatformFromConnectDevice);
}

void FrameConnector::PlugIn(const std::u16string& path) {
    PanelCore& core = links_.core;
    // No single frame is opened while one is already open, whatever the path; the path is not
    // compared.
    if (links_.hooks.SessionLocked() || core.DeviceOpen()) return;
    core.OpenOneFrame(path, kReasonReopen);
    // The trace line is written only if the open left a serial in the core.
    if (!core.CurrentSerial().empty()) {
        links_.trace(FormatString("[%s] plug in\n", WideStringToString(core.CurrentSerial()).c_str()));
    }
}

void FrameConnector::PlugOut(const std::u16string& path) {
    PanelCore& core = links_.core;
    if (links_.hooks.SessionLocked()) {
        // Every removal is queued, duplicates included, and replayed in order at the unlock.
        removedWhileLocked_.push_back(path);
        return;
    }
    if (core.DeviceOpen()) {
        // Removal of a frame other than the open one is ignored; paths are compared after
        // upper-casing ASCII.
        if (ToUpperAscii(path) != ToUpperAscii(core.CurrentPath())) return;
        const std::u16string serial = core.CurrentSerial();
        links_.trace(FormatString("[%s] plug out\n", WideStringToString(serial).c_str()));
        // The close carries the reopen reason; the test shows the close reply with that reason
        // looking for a frame again.
        core.SendCloseUsb(serial, kReasonReopen);
        return;
    }
    CompositeDeviceRegistry& composites = links_.composites;
    // With no single frame open, only a composite member open at this path is closed; the trace
    // falls back to an empty serial if none is found.
    if (!composites.IsPathOpen(path)) return;
    links_.trace(FormatString("composite screen [%s] plug out\n",
                              WideStringToString(composites.FindSerialByPath(path).value_or(u"")).c_str()));
    composites.CloseMemberByPath(path);
    links_.loop.KillTimer(PanelTimer::kOpenRetry);
}

void FrameConnector::OnSessionUnlocked() {
    // std::exchange empties the queue before the replay, so a second unlock replays nothing, and a
    // PlugOut that queues again while iterating adds to the new list, not to the one being walked.
    for (const std::u16string& path : std::exchange(removedWhileLocked_, {})) PlugOut(path);
}

void FrameConnector::CollectionArrival(const std::u16string& path) {
    if (links_.hooks.SessionLocked() || links_.core.DeviceOpen()) return;
    // The open error is not checked; a failed open simply skips the read.
    int error = 0;
    // Reading the string wakes the collection; its text is not needed.
    if (auto device = links_.hid.Open(path, error)) {
        device->GetIndexedString(kCollectionString);
        device->Close();
    }
}

void FrameConnector::OpenBySerial(const std::u16string& serial, std::int32_t reason) {
    PanelCore& core = links_.core;
    CompositeDeviceRegistry& composites = links_.composites;
    // Blocked if a single frame is open, or if composite members are open and this serial is not
    // one of them.
    if (core.DeviceOpen() || (composites.HasOpenMembers() && !composites.IsCompositeMember(serial))) return;
    const std::u16string wanted = ToUpperAscii(serial);
    // The serial of each listed frame is read in turn; the first match opens and ends the search,
    // and no match opens nothing.
    for (const std::u16string& path : ListTouchFrames(links_.hid)) {
        if (ToUpperAscii(ReadDeviceSerial(links_.hid, path, links_.clock, links_.logError)) == wanted) {
            core.OpenOneFrame(path, reason);
            return;
        }
    }
}

void FrameConnector::StopFromConnecting(std::int32_t action) {
    PanelCore& core = links_.core;
    // Any action other than 0 or 1 is ignored.
    if (action == 0) {
        // The flag is set before the close; the test shows plug-ins and open attempts sending
        // nothing while it stays set.
        core.SetStopFromConnecting(true);
        core.CloseTouchDevices(kReasonStopFromConnecting);
        ReportStopStatus(kStatusFailed);
    } else if (action == 1) {
        // Cleared before OpenAttempt, which would send nothing while the flag is set.
        core.SetStopFromConnecting(false);
        core.OpenAttempt(kReasonStopFromConnecting);
        ReportStopStatus(kStatusDone);
    }
}

void FrameConnector::ReportStopStatus(std::int32_t state) {
    EventValue status;
    status.value = EventItem::Text(kStopText);
    status.category = kStatusStopFromConnecting;
    status.code = state;
    links_.hooks.ReportDeviceStatus(status);
}

void FrameConnector::onMessage(const BusMessage& message) {
    // Other messages, and the stop message with no arguments, are ignored; the first argument must
    // hold an int32.
    if (message.id != stopMessageId_ || message.arguments.empty()) return;
    const auto* action = std::get_if<std::int32_t>(&message.arguments.front());
    if (action == nullptr) return;
    // The weak copy expires when this object and its lifetime_ are destroyed, so a posted task
    // outlives it harmlessly.
    std::weak_ptr<int> alive = lifetime_;
    links_.loop.Post([this, alive, value = *action] {
        if (!alive.expired()) StopFromConnecting(value);
    });
}

}  // namespace KX_MT_Service
