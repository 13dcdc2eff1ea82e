/*
 * Keeps which listener holds each frame serial and conducts the bus exchange with tools. Handle
 * routes request, opened and closed messages; a request gets a reply code and may lead to a close
 * for the requester, and a tool's close may lead to a reopen. The four message ids are taken from
 * the bus in the constructor and released by name in the destructor. holders_ keeps at most one
 * entry per serial, ignoring case, because SetHolder overwrites a match.
 */
#include "panel/device/ToolHandOver.h"

#include <algorithm>

#include "panel/calibration/ITool.h"
#include "platform/hid/DevicePath.h"

namespace KX_MT_Service {

using platform::EqualsIgnoringCase;

ToolHandOver::ToolHandOver(Links links)
    : links_(std::move(links)),
      requestId_(links_.bus.GetMessageId(kMsgRequestOpenDevice)),
      replyId_(links_.bus.GetMessageId(kMsgReplyOfRequestOpenDevice)),
      openedId_(links_.bus.GetMessageId(kMsgDeviceOpened)),
      closedId_(links_.bus.GetMessageId(kMsgDeviceClosed)) {}

ToolHandOver::~ToolHandOver() {
    // Releases the same four names whose ids the constructor took.
    for (const char* name : {kMsgRequestOpenDevice, kMsgReplyOfRequestOpenDevice, kMsgDeviceOpened, kMsgDeviceClosed}) {
        links_.bus.ReleaseMessageId(name);
    }
}

bool ToolHandOver::Handle(const BusMessage& message) {
    if (message.id == requestId_) {
        OnRequest(message);
    } else if (message.id == openedId_) {
        OnDeviceOpenedByTool(message);
    } else if (message.id == closedId_) {
        OnToolClosed(message);
    } else {
        // Replies and every other id land here, so the caller may route them elsewhere.
        return false;
    }
    return true;
}

std::vector<ToolHandOver::Hold>::iterator ToolHandOver::Find(const std::u16string& serial) {
    return std::find_if(holders_.begin(), holders_.end(),
                        [&](const Hold& hold) { return EqualsIgnoringCase(hold.serial, serial); });
}

const IMessageListener* ToolHandOver::HolderOf(const std::u16string& serial) const {
    const auto it = std::find_if(holders_.begin(), holders_.end(),
                                 [&](const Hold& hold) { return EqualsIgnoringCase(hold.serial, serial); });
    return it == holders_.end() ? nullptr : it->holder;
}

void ToolHandOver::SetHolder(const std::u16string& serial, const IMessageListener* holder) {
    const auto it = Find(serial);
    // Updating in place keeps one entry per serial, with the casing of the serial first stored.
    if (it == holders_.end()) holders_.push_back({serial, holder});
    else it->holder = holder;
}

void ToolHandOver::ReleaseOwnHold(const std::u16string& serial) {
    const auto it = Find(serial);
    // Only the main window's own hold is erased; a tool's entry stays untouched.
    if (it != holders_.end() && it->holder == &links_.self) holders_.erase(it);
}

bool ToolHandOver::IsHeldByTool(const std::u16string& serial) const {
    const IMessageListener* holder = HolderOf(serial);
    return holder != nullptr && holder != &links_.self;
}

bool ToolHandOver::HasHolder(const std::u16string& serial) const {
    return HolderOf(serial) != nullptr;
}

void ToolHandOver::OnRequest(const BusMessage& message) {
    std::u16string serial;
    std::int32_t reason = 0;
    // When the serial or reason argument cannot be read, the request is dropped with no reply.
    if (!BusText(message, 0, serial) || !BusInt(message, 1, reason)) return;
    const std::u16string single = links_.openSingleSerial();
    // The service runs the frame when it is the single open serial, or when members are open and
    // the serial is a composite member.
    const bool runByService = (!single.empty() && EqualsIgnoringCase(single, serial)) ||
                             (links_.hasOpenMembers() && links_.isCompositeMember(serial));
    const IMessageListener* holder = HolderOf(serial);
    std::int32_t code = kHandOverTakeIt;
    // Precedence: service-run or own hold gives 2, another holder gives 1, otherwise 0. A frame
    // the main window holds but does not run still gets 2, and CloseForRequester then posts the
    // closed notice at once.
    if (runByService || holder == &links_.self) {
        code = kHandOverWaitForClose;
    } else if (holder != nullptr) {
        code = kHandOverHeldByOther;
    }
    const std::array<std::int32_t, 3> options = links_.screenOptions();
    // The reply goes to the requester only and carries the serial, the code and the three screen
    // options.
    links_.bus.Send({replyId_, &links_.self, message.sender, {serial, code, options[0], options[1], options[2]}});
    // The close follows the reply, so the requester learns it must wait before the closed notice
    // can arrive.
    if (code == kHandOverWaitForClose) CloseForRequester(serial, reason);
}

void ToolHandOver::CloseForRequester(const std::u16string& serial, std::int32_t reason) {
    const std::u16string single = links_.openSingleSerial();
    // While a single frame runs, the member branch is not tried: a non-matching serial falls
    // through to the immediate notice.
    if (!single.empty()) {
        if (EqualsIgnoringCase(single, serial)) {
            links_.closeSingle(single, reason);
            return;
        }
    } else if (links_.hasOpenMembers() && links_.isCompositeMember(serial)) {
        links_.closeMember(serial, reason);
        return;
    }
    // Nothing of the service holds it: the requester may go on at once.
    PostDeviceClosed(serial, reason);
}

void ToolHandOver::OnDeviceOpenedByTool(const BusMessage& message) {
    std::u16string serial;
    // A holder must be a listener, so a message without a sender is ignored.
    if (!BusText(message, 0, serial) || message.sender == nullptr) return;
    SetHolder(serial, message.sender);
}

void ToolHandOver::OnToolClosed(const BusMessage& message) {
    std::u16string serial;
    std::int32_t reason = 0;
    if (!BusText(message, 0, serial) || !BusInt(message, 1, reason)) return;
    const IMessageListener* holder = HolderOf(serial);
    // Reopen is skipped only for reason 1 while a tool holds the frame; any other reason reopens.
    // Example: reason 1 and other_ holds it gives no reopen, reason 2 reopens.
    const bool reopen = reason != 1 || holder == nullptr || holder == &links_.self;
    // The tool let go of the frame: it holds it no longer, so later open
    // attempts and requests see the frame free.
    if (holder != nullptr && holder == message.sender) holders_.erase(Find(serial));
    // Computed before the erase above, so the tool's old hold still decides whether to reopen.
    if (reopen) links_.openBySerial(serial, reason);
}

bool ToolHandOver::OnServiceClosed(const std::u16string& serial, std::int32_t reason) {
    // Reasons 2 to 4 are announced on the bus and never reopen; reason 0 and any reason other than
    // 1 return false without a notice.
    if (reason >= 2 && reason <= 4) {
        PostDeviceClosed(serial, reason);
        return false;
    }
    if (reason != 1) return false;
    const IMessageListener* holder = HolderOf(serial);
    return holder == nullptr || holder == &links_.self;
}

void ToolHandOver::PostDeviceClosed(const std::u16string& serial, std::int32_t reason) {
    // Sent with no receiver, unlike the reply, so every listener on the bus can see it.
    links_.bus.Send({closedId_, &links_.self, nullptr, {serial, reason}});
}

}  // namespace KX_MT_Service
