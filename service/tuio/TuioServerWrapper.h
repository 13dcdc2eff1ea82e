#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "commonlib/thread/DataHandlerThread.h"
#include "service/tuio/CoordinateConverter.h"
#include "service/tuio/TuioInterfaces.h"
#include "service/tuio/TuioUdpSender.h"

namespace KX_MT_Service {

// The TUIO-over-UDP output: queues touch points and turns them, on its own
// thread, into cursor changes that TuioUdpSender publishes per frame.
class TuioServerWrapper : public DataHandlerThread<TouchPoint>, public IKXTuioServer {
public:
    // Each started sender notes its sockets' ports in `ownPorts` (when given).
    explicit TuioServerWrapper(DisplayRotation rotation = {}, std::shared_ptr<SendingPorts> ownPorts = nullptr);
    ~TuioServerWrapper() override;

    // Targets count from the next Start; Stop forgets them, so that the
    // configuration adds its targets once per start.
    int AddTarget(const char* host, int port) override;
    void SetCoordinateMode(int mode) override;
    void PushTouchPoint(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height) override;
    // -1 when already started, when the queue thread cannot run, or when a
    // target could not be opened (the others are served all the same).
    int Start() override;
    void Stop() override;

protected:
    void handle(TouchPoint& point) override;

private:
    void AddOrMove(const TouchPoint& point);

    std::mutex lock_;  // guards the sender, the cursor map and all sending
    std::unique_ptr<TuioUdpSender> sender_;
    std::map<std::int16_t, TUIO::TuioCursor*> cursors_;
    std::vector<TuioUdpTarget> targets_;
    CoordinateConverter converter_;
    std::shared_ptr<SendingPorts> ownPorts_;
};

}  // namespace KX_MT_Service
