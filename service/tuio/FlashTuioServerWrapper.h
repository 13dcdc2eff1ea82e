#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/thread/DataHandlerThread.h"
#include "platform/notifier/Notifier.h"
#include "service/net/TcpSocketServer.h"
#include "service/tuio/CoordinateConverter.h"
#include "service/tuio/TuioContainer.h"
#include "service/tuio/TuioInterfaces.h"

namespace KX_MT_Service {

// The Flash XML output: at every frame end one "OSCPACKET" XML text with the
// live cursors goes to every connected client of its TCP server.
class FlashTuioServerWrapper : public DataHandlerThread<TouchPoint>, public IKXTuioServer {
public:
    static constexpr int kDefaultPort = 3000;

    struct Options {
        DisplayRotation rotation;
        // Told when the port cannot be taken; never blocks.
        std::shared_ptr<platform::Notifier> notifier;
        // The address named in a frame, asked anew for every frame.
        std::function<std::string()> localAddress;
    };

    FlashTuioServerWrapper();
    explicit FlashTuioServerWrapper(Options options);
    ~FlashTuioServerWrapper() override;

    // Sets the listening port (0: the default, unless one is set already). A
    // host other than loopback may connect besides local clients.
    int AddTarget(const char* host, int port) override;
    void SetCoordinateMode(int mode) override;
    void PushTouchPoint(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height) override;
    int Start() override;
    // Sends the current and the empty frame and stops listening; the cursors,
    // the session ids and the frame counter stay for the next Start.
    void Stop() override;

    // The port the server listens on (the chosen one when 0 was set).
    unsigned ListeningPort() const { return server_->Port(); }
    int ConfiguredPort() const { return port_; }
    bool HasClients() const { return server_->HasClients(); }

protected:
    void handle(TouchPoint& point) override;

private:
    std::string BuildFrame(bool empty) const;
    void SendFrame();
    void SendEmptyFrame();
    void AddOrMove(const TouchPoint& point);

    Options options_;
    TUIO::TuioTimeStamp frameTime_;
    std::int32_t nextSessionId_ = 0;
    std::int32_t frameCounter_ = 0;
    std::mutex lock_;  // guards the server while starting, stopping and sending
    std::unique_ptr<TcpSocketServer> server_;
    int port_ = 0;
    std::map<std::int16_t, std::unique_ptr<TUIO::TuioCursor>> cursors_;
    CoordinateConverter converter_;
};

}  // namespace KX_MT_Service
