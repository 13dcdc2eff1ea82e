#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "commonlib/log/InputComplaints.h"
#include "platform/files/UniqueFd.h"
#include "service/tuio/DatagramSenderCheck.h"
#include "service/tuio/TuioListener.h"

namespace platform {
class Clock;
}
namespace osc {
class ReceivedBundle;
class ReceivedMessage;
}

namespace TUIO {

// Receives TUIO 1.x packets on a UDP port, follows the "/tuio/2Dcur" cursors
// and "/tuio/2Dobj" objects and reports each completed frame to its listeners,
// on its receive thread. Datagrams are read whole, up to the largest an IPv4
// datagram can carry, so a bundle is never cut whatever its size.
class TuioClient {
public:
    static constexpr std::size_t kMaxCursors = 128;
    static constexpr std::size_t kMaxObjects = 128;
    static constexpr int kMaxBundleDepth = 8;
    static constexpr std::size_t kMaxDatagram = 65507;

    // Binds host:port (loopback when host is empty); a failure is told on
    // standard error and leaves the client without a socket. Datagrams are
    // taken as DatagramSenderCheck decides. Refused datagrams and packets that
    // do not parse are counted and logged at most once a second per kind, by
    // the clock (not owned; the system clock when null).
    TuioClient(const std::string& host, int port, platform::Clock* clock = nullptr);
    ~TuioClient();
    TuioClient(const TuioClient&) = delete;
    TuioClient& operator=(const TuioClient&) = delete;

    bool IsBound() const { return socket_.Valid(); }
    // The bound port (the chosen one when 0 was asked for); 0 when unbound.
    int Port() const { return port_; }
    void Connect();
    // Ends the receive thread; the state stays until Disconnect.
    void StopReceiving();
    void Disconnect();
    bool IsConnected() const { return connected_; }
    void AddListener(TuioListener* listener) { listeners_.push_back(listener); }
    void RemoveAllListeners() { listeners_.clear(); }
    std::list<TuioCursor> CursorList();
    // Packets and messages refused as malformed since construction.
    std::uint64_t InputErrors() const { return inputErrors_.load(); }
    // Datagrams refused for their sender since construction.
    std::uint64_t RefusedDatagrams() const { return refusedDatagrams_.load(); }

    // One packet, whoever sent it: every size in it is checked before it is read.
    void HandlePacket(const char* data, std::size_t size);

private:
    void ReceiveLoop();
    // Reads one datagram; its sender is checked, then it is handled.
    void ReceiveDatagram();
    void HandleBundle(const osc::ReceivedBundle& bundle, int depth);
    void HandleMessage(const osc::ReceivedMessage& message);
    void HandleCursorMessage(const osc::ReceivedMessage& message);
    void HandleObjectMessage(const osc::ReceivedMessage& message);
    // Applies an fseq to the frame number and time; false for a late frame.
    bool AcceptFrame(std::int32_t frame);
    void FinishCursorFrame();
    void FinishObjectFrame();
    void RecycleCursorId(std::int32_t cursorId);
    std::int32_t ChooseCursorId(float x, float y);
    void ReportInputError(const char* kind, const std::string& detail);
    bool AcceptSender(const sockaddr_in& sender, DatagramSenderCheck::Time arrived);

    platform::Clock& clock_;
    platform::UniqueFd socket_;
    platform::UniqueFd wake_;  // eventfd: ends the receive thread
    int port_ = 0;
    std::vector<char> datagram_;  // the receive thread's buffer
    std::vector<TuioListener*> listeners_;

    std::mutex objectMutex_;
    std::list<std::unique_ptr<TuioObject>> objects_;
    std::list<std::unique_ptr<TuioObject>> frameObjects_;
    std::vector<std::int32_t> aliveObjectIds_;

    std::mutex cursorMutex_;
    std::list<std::unique_ptr<TuioCursor>> cursors_;
    std::list<std::unique_ptr<TuioCursor>> frameCursors_;
    std::vector<std::int32_t> aliveCursorIds_;
    std::list<std::unique_ptr<TuioCursor>> freeCursors_;
    std::int32_t maxCursorId_ = -1;

    std::int32_t currentFrame_ = -1;
    TuioTimeStamp currentTime_;
    std::thread receiveThread_;
    bool connected_ = false;
    std::atomic<std::uint64_t> inputErrors_{0};
    std::atomic<std::uint64_t> refusedDatagrams_{0};
    KX_MT_Service::InputComplaints complaints_;
    std::unique_ptr<DatagramSenderCheck> senders_;  // once bound
};

}  // namespace TUIO
