#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/log/InputComplaints.h"

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// A receive-only TCP client for NUL-terminated text messages. A receive thread
// reads and splits the stream; a handler thread hands each non-empty message,
// in arrival order, to OnMessage. Messages waiting for the handler are bounded
// in bytes and in number: what a peer sends beyond that is dropped and counted
// in the log. When the peer closes or the connection fails,
// the receive thread runs the virtual Close itself; its threads are then joined
// by the next Close, StartThreads or the destructor.
//
// A class that overrides Close must call Close() and then WaitThreadsEnded()
// in its own destructor.
class SocketClient {
public:
    static constexpr std::size_t kQueueBytes = 1024 * 1024;
    static constexpr std::size_t kQueueMessages = 4096;
    static constexpr int kConnectLimitMs = 2000;

    // What the peer did wrong is logged by `clock` (not owned; the log's when null).
    explicit SocketClient(platform::Clock* clock = nullptr);
    virtual ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Makes a new TCP socket for the next Connect; false when none could be made.
    bool CreateSocket();
    // host is a dotted IPv4 address. 0 when connected, the peer accepted by
    // CheckPeer and both threads run; otherwise an errno value, and the socket
    // is closed. A connect that has not come through within kConnectLimitMs
    // gives up (EINPROGRESS). Not to be called on the client's own threads.
    int Connect(const std::string& host, unsigned port);
    virtual void Close();
    bool IsConnected() const;

protected:
    // What the client and its derived class complain of the peer; told of
    // again by the receive thread as it wakes.
    InputComplaints& Complaints() { return complaints_; }
    virtual int OnMessage(const std::string& text);
    // Asked of a new connection before a byte of it is read: 0 takes the
    // peer, an errno value refuses it. Takes every peer unless overridden.
    virtual int CheckPeer(int socket);
    // Blocks until both threads have ended, also one that is closing the
    // client itself. Destructors call it after Close.
    void WaitThreadsEnded();

private:
    int StartThreads();
    void ReceiveLoop(std::stop_token stop);
    void HandlerLoop(std::stop_token stop);
    // Runs the virtual Close on the receive thread, unless a closer already stopped it.
    void CloseFromReceiver(const std::stop_token& stop);
    void JoinDeferred();
    void ThreadEnded();
    // Queues what fits and counts the rest.
    void QueueMessages(std::vector<std::string>& complete);

    mutable std::mutex stateLock_;  // guards the socket and the thread objects
    int socket_ = -1;
    std::jthread receiveThread_;
    std::jthread handlerThread_;
    std::thread::id receiveId_;
    std::vector<std::jthread> deferred_;

    std::mutex lifeLock_;
    std::condition_variable lifeEnded_;
    int liveThreads_ = 0;

    std::mutex queueLock_;
    std::condition_variable_any queued_;
    std::deque<std::string> messages_;
    std::size_t queuedBytes_ = 0;

    InputComplaints complaints_;
};

}  // namespace KX_MT_Service
