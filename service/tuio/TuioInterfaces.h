#pragma once

#include <cstdint>
#include <string>

#include "commonlib/point/TouchPointData.h"

namespace KX_MT_Service {

// The queue item of both TUIO outputs.
struct TouchPoint {
    std::int16_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t type = 0;
};

// Receives the records of a TUIO source, on the source's receiving thread; the
// record lives only for the call.
using TouchRecordCallback = void (*)(const TouchPointData* record, void* user);

// A TUIO output.
class IKXTuioServer {
public:
    virtual ~IKXTuioServer() = default;
    virtual int AddTarget(const char* host, int port) = 0;
    virtual void SetCoordinateMode(int mode) = 0;
    virtual void PushTouchPoint(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height) = 0;
    // 0 on success.
    virtual int Start() = 0;
    virtual void Stop() = 0;
};

// Source types of IKXTuioClient::Connect and TuioManager::ConnectSource.
constexpr int kTuioSourceXmlTcp = 1;
constexpr int kTuioSourceUdp = 2;

// A TUIO input.
class IKXTuioClient {
public:
    virtual ~IKXTuioClient() = default;
    virtual void SetCallback(TouchRecordCallback callback, void* user) = 0;
    virtual void SetCoordinateMode(int mode) = 0;
    virtual int Connect(int type, const std::string& host, int port) = 0;
    virtual int Disconnect() = 0;
};

}  // namespace KX_MT_Service
