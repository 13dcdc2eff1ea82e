/*
 * Resolves the four device-ownership message names to bus ids when constructed and releases them
 * when destroyed. Incoming messages are dispatched by id through a table of member-function
 * pointers. A reply to an open request also copies its integer arguments 2 to 4 into
 * screenOptions_ before its handler runs. BusInt and BusText read one typed argument, and return
 * false while leaving the output unchanged when the index is out of range or the type differs.
 */
#include "panel/calibration/ITool.h"

#include <algorithm>

namespace KX_MT_Service {

ITool::ITool(MessageDispatcher& bus)
    : bus_(bus),
      requestOpenDeviceId_(bus.GetMessageId(kMsgRequestOpenDevice)),
      replyOfRequestOpenDeviceId_(bus.GetMessageId(kMsgReplyOfRequestOpenDevice)),
      deviceOpenedId_(bus.GetMessageId(kMsgDeviceOpened)),
      deviceClosedId_(bus.GetMessageId(kMsgDeviceClosed)) {
    // The table is sized to the largest id plus one so that each id indexes it directly. For
    // example, ids 3, 7, 5 and 9 give ten slots, six of them null.
    const std::int32_t top =
        std::max({requestOpenDeviceId_, replyOfRequestOpenDeviceId_, deviceOpenedId_, deviceClosedId_});
    handlers_.assign(static_cast<std::size_t>(top) + 1, nullptr);
    handlers_[requestOpenDeviceId_] = &ITool::OnRequestOpenDevice;
    handlers_[replyOfRequestOpenDeviceId_] = &ITool::OnReplyOfRequestOpenDevice;
    handlers_[deviceOpenedId_] = &ITool::OnDeviceOpened;
    handlers_[deviceClosedId_] = &ITool::OnDeviceClosed;
}

ITool::~ITool() {
    bus_.ReleaseMessageId(kMsgRequestOpenDevice);
    bus_.ReleaseMessageId(kMsgReplyOfRequestOpenDevice);
    bus_.ReleaseMessageId(kMsgDeviceOpened);
    bus_.ReleaseMessageId(kMsgDeviceClosed);
}

void ITool::onMessage(const BusMessage& message) {
    // Negative ids and ids beyond the table are ignored before indexing.
    if (message.id < 0 || static_cast<std::size_t>(message.id) >= handlers_.size()) return;
    const Handler handler = handlers_[message.id];
    // Null slots belong to ids that are not one of the four, and they are ignored.
    if (handler == nullptr) return;
    // Options are filled before the handler runs, so an override of OnReplyOfRequestOpenDevice
    // already sees them. A missing or non-integer argument keeps the field's previous value.
    if (message.id == replyOfRequestOpenDeviceId_) {
        BusInt(message, 2, screenOptions_.saveHardwareData);
        BusInt(message, 3, screenOptions_.autoScale);
        BusInt(message, 4, screenOptions_.fps);
    }
    (this->*handler)(message);
}

bool BusInt(const BusMessage& message, std::size_t index, std::int32_t& value) {
    if (index >= message.arguments.size()) return false;
    const auto* held = std::get_if<std::int32_t>(&message.arguments[index]);
    if (held == nullptr) return false;
    value = *held;
    return true;
}

bool BusText(const BusMessage& message, std::size_t index, std::u16string& value) {
    if (index >= message.arguments.size()) return false;
    const auto* held = std::get_if<std::u16string>(&message.arguments[index]);
    if (held == nullptr) return false;
    value = *held;
    return true;
}

}  // namespace KX_MT_Service
