#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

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
// peer is one "OSCPACKET" frame of "/tuio/2Dcur" messages.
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

    // Type 1 connects the socket made by CreateSocket to host:port; 0 or an errno value.
    int Connect(int type, const std::string& host, int port) override;
    // Closes the connection and releases every touch of the source.
    int Disconnect() override;
    void Close() override;
    // Handles one frame text; -1 when it is not an "OSCPACKET" document.
    int OnMessage(const std::string& text) override;
    void ClearCursors();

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
};

}  // namespace KX_MT_Service
