#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "panel/bus/MessageDispatcher.h"

namespace KX_MT_Service {

// Answers to a tool's request for a frame.
inline constexpr std::int32_t kHandOverTakeIt = 0;
inline constexpr std::int32_t kHandOverHeldByOther = 1;
inline constexpr std::int32_t kHandOverWaitForClose = 2;

// The main window's side of lending a frame to a tool over the bus: who holds
// which frame (the main window for frames the service runs, a tool for
// frames it opened itself), the answer to a tool's request, the close done
// for it, and the reopen once the tool lets go. Runs on the event loop.
class ToolHandOver {
public:
    struct Links {
        MessageDispatcher& bus;
        // The main window as the bus knows it.
        IMessageListener& self;
        // The single frame the service runs: its serial, or empty.
        std::function<std::u16string()> openSingleSerial;
        std::function<bool()> hasOpenMembers;
        std::function<bool(const std::u16string&)> isCompositeMember;
        // "CloseUSB" or "CloseComposite" for the serial with the reason.
        std::function<void(const std::u16string&, std::int32_t)> closeSingle;
        std::function<void(const std::u16string&, std::int32_t)> closeMember;
        // Opens the frame with this serial, when it is present, with the reason.
        std::function<void(const std::u16string&, std::int32_t)> openBySerial;
        // The three screen-option values the tool opens the frame with:
        // settings offsets 8, 76 and 80.
        std::function<std::array<std::int32_t, 3>()> screenOptions;
    };

    explicit ToolHandOver(Links links);
    ~ToolHandOver();
    ToolHandOver(const ToolHandOver&) = delete;
    ToolHandOver& operator=(const ToolHandOver&) = delete;

    // A bus message for the main window; false when it is none of the
    // hand-over's (request, opened by a tool, closed by a tool).
    bool Handle(const BusMessage& message);
    // The service closed a frame ("CloseUSB" or "CloseComposite" reply). True
    // when the main window should reopen it (reason 1 and no tool holds it).
    bool OnServiceClosed(const std::u16string& serial, std::int32_t reason);

    void SetHolder(const std::u16string& serial, const IMessageListener* holder);
    // Drops the main window's hold; a tool's hold stays.
    void ReleaseOwnHold(const std::u16string& serial);
    bool IsHeldByTool(const std::u16string& serial) const;
    bool HasHolder(const std::u16string& serial) const;

private:
    void OnRequest(const BusMessage& message);
    void OnDeviceOpenedByTool(const BusMessage& message);
    void OnToolClosed(const BusMessage& message);
    void CloseForRequester(const std::u16string& serial, std::int32_t reason);
    void PostDeviceClosed(const std::u16string& serial, std::int32_t reason);
    struct Hold {
        std::u16string serial;
        const IMessageListener* holder = nullptr;
    };
    std::vector<Hold>::iterator Find(const std::u16string& serial);
    const IMessageListener* HolderOf(const std::u16string& serial) const;

    Links links_;
    std::int32_t requestId_;
    std::int32_t replyId_;
    std::int32_t openedId_;
    std::int32_t closedId_;
    // Serials compare ignoring case.
    std::vector<Hold> holders_;
};

}  // namespace KX_MT_Service
