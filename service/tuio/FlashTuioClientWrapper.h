#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/net/ConnectionKeeper.h"
#include "service/net/SocketClient.h"
#include "service/tuio/TuioClientWrapper.h"

namespace tinyxml2 {
class XMLElement;
}

namespace KX_MT_Service {

// The session ids one received frame added, updated and removed, and its time.
struct FrameSets {
    std::set<std::int32_t> added;
    std::set<std::int32_t> updated;
    std::set<std::int32_t> removed;
    TUIO::TuioTimeStamp time;
};

// The Flash XML input (source type 1): each NUL-terminated text from the TCP
// peer is one "OSCPACKET" frame of "/tuio/2Dcur" messages. A source on this
// machine is read only when its listener belongs to the service's own user
// (root's only for a service run as root). A source that is not there yet,
// or goes away, is connected again once a second until it is disconnected.
class FlashTuioClientWrapper : public TuioClientWrapper, public SocketClient {
public:
    static constexpr std::size_t kMaxCursors = 128;

    // One typed "ARGUMENT" value, by the first letter of its TYPE.
    struct Value {
        char kind = 0;  // 'i', 'h', 'f', 'd' or 's'
        std::int32_t integer = 0;
        double real = 0;
        std::string text;
    };

    explicit FlashTuioClientWrapper(DisplayRotation rotation = {}, platform::Clock* clock = nullptr);
    ~FlashTuioClientWrapper() override;

    // Type 1 connects the socket made by CreateSocket to host:port; 0 or an
    // errno value (EACCES: another user's listener). Unless host or port
    // cannot be connected to at all, the connection is then kept up.
    int Connect(int type, const std::string& host, int port) override;
    // Stops keeping the connection, closes it and releases every touch of the source.
    int Disconnect() override;
    void Close() override;
    // Handles one frame text; -1 when it is not an "OSCPACKET" document.
    int OnMessage(const std::string& text) override;
    void ClearCursors();

protected:
    int CheckPeer(int socket) override;

private:
    static std::vector<Value> ReadArguments(const tinyxml2::XMLElement& message);
    void HandleArguments(const std::vector<Value>& values, FrameSets& frame);
    void HandleSet(const std::vector<Value>& values, FrameSets& frame);
    std::int32_t LowestUnusedCursorId() const;
    void ClearCursorsLocked();

    std::set<std::int32_t> usedCursorIds_;
    // Guards the cursor table and serialises every delivery to the listener.
    std::mutex lock_;
    std::unordered_map<std::int32_t, std::unique_ptr<TUIO::TuioCursor>> cursors_;
    TUIO::TuioTimeStamp frameTime_;

    // The source kept, set before the keeper starts and read by its thread.
    std::string host_;
    int port_ = 0;
    // Who the last refused listener belonged to (-1: unknown), so that a
    // refusal is told once however often the listener is found again.
    std::optional<long long> refusedListener_;
    ConnectionKeeper keeper_;
};

}  // namespace KX_MT_Service
