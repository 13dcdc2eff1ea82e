#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/detect/screen/ScreenOptions.h"
#include "panel/bus/MessageDispatcher.h"

namespace KX_MT_Service {

// A tool window's adapter to the bus: the four device-ownership messages go to
// the handlers below; every other message is ignored. The tool joins and leaves
// the bus itself.
class ITool : public IMessageListener {
public:
    explicit ITool(MessageDispatcher& bus);
    ~ITool() override;

    ITool(const ITool&) = delete;
    ITool& operator=(const ITool&) = delete;

    void onMessage(const BusMessage& message) override;

protected:
    virtual void OnRequestOpenDevice(const BusMessage&) {}
    virtual void OnReplyOfRequestOpenDevice(const BusMessage&) {}
    virtual void OnDeviceOpened(const BusMessage&) {}
    virtual void OnDeviceClosed(const BusMessage&) {}

    MessageDispatcher& bus_;
    std::int32_t requestOpenDeviceId_;
    std::int32_t replyOfRequestOpenDeviceId_;
    std::int32_t deviceOpenedId_;
    std::int32_t deviceClosedId_;
    bool waitForClose_ = false;
    // The reply to a device request fills saving, auto-scale and rate.
    ScreenOptions screenOptions_;

private:
    using Handler = void (ITool::*)(const BusMessage&);
    std::vector<Handler> handlers_;
};

// Argument `index` of a bus message when it is an integer.
bool BusInt(const BusMessage& message, std::size_t index, std::int32_t& value);
// Argument `index` of a bus message when it is a wide text.
bool BusText(const BusMessage& message, std::size_t index, std::u16string& value);

}  // namespace KX_MT_Service
