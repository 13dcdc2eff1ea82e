#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace KX_MT_Service {

inline constexpr const char* kMsgRequestOpenDevice = "MSG_REQUEST_OPEN_DEVICE";
inline constexpr const char* kMsgReplyOfRequestOpenDevice = "MSG_REPLY_OF_REQUEST_OPEN_DEVICE";
inline constexpr const char* kMsgDeviceOpened = "MSG_DEVICE_OPENED";
inline constexpr const char* kMsgDeviceClosed = "MSG_DEVICE_CLOSED";
inline constexpr const char* kMsgCalibrationDone = "MSG_CALIBRATION_DONE";
inline constexpr const char* kMsgStopPlatformFromConnectDevice = "MSG_STOP_PLATFORM_FROM_CONNECT_DEVICE";

// One argument of a bus message: an int32 (kind 2), a narrow text (kind 4) or
// a wide text (kind 5).
using BusArgument = std::variant<std::int32_t, std::string, std::u16string>;

class IMessageListener;

struct BusMessage {
    std::int32_t id = -1;
    IMessageListener* sender = nullptr;
    IMessageListener* target = nullptr;  // null: every listener but the sender
    std::vector<BusArgument> arguments;
};

class IMessageListener {
public:
    virtual ~IMessageListener() = default;
    virtual void onMessage(const BusMessage& message) = 0;
};

// The panel's in-process publish/subscribe object. Delivery runs on the
// sender's thread without a lock held, so handlers may send, add and remove.
// Once RemoveListener returns, the listener gets no further call, except the
// deliveries running on the remover's own thread; so a listener may be freed
// right after removing itself, from any thread.
class MessageDispatcher {
public:
    void AddListener(IMessageListener* listener);
    void RemoveListener(IMessageListener* listener);
    void Send(const BusMessage& message);

    // The id of `name`, registering it on first use; every call needs one
    // ReleaseMessageId. An id is never given to another name.
    std::int32_t GetMessageId(const std::string& name);
    void ReleaseMessageId(const std::string& name);

private:
    // One registration; the deliveries running into it are counted so that a
    // removal can wait for them to end.
    struct Entry {
        IMessageListener* listener = nullptr;
        std::mutex lock;
        std::condition_variable idle;
        bool removed = false;
        std::multiset<std::thread::id> delivering;
    };
    struct Name {
        std::int32_t id = 0;
        std::int32_t uses = 0;
    };

    static void Deliver(Entry& entry, const BusMessage& message);

    std::mutex listenerLock_;
    std::vector<std::shared_ptr<Entry>> listeners_;
    std::mutex nameLock_;
    std::map<std::string, Name> names_;
    std::int32_t nextId_ = 0;
};

// The process-wide bus; it is never destroyed, so it outlives every listener.
MessageDispatcher& GetMessageDispatcher();

}  // namespace KX_MT_Service
