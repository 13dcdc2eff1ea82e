/*
 * Tests the printer through a real TuioClient on a loopback UDP port, and tests Scaled directly.
 * CursorFrame encodes TUIO frames with oscpack. Lines collects the sink's lines across the
 * client's receive thread. The first test sends frames one by one and waits for each frame's line
 * before sending the next.
 */
#include "tools/tuio_watch/TuioTouchPrinter.h"

#include <gtest/gtest.h>

#include <oscpack/ip/UdpSocket.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/tuio/TuioClient.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

struct Cursor {
    int session;
    float x, y;
};

// One TUIO frame of cursors: source-less bundle of alive, set and fseq.
std::vector<char> CursorFrame(const std::vector<int>& alive, const std::vector<Cursor>& set, int frame) {
    std::vector<char> buffer(2048);
    osc::OutboundPacketStream stream(buffer.data(), buffer.size());
    stream << osc::BeginBundleImmediate << osc::BeginMessage("/tuio/2Dcur") << "alive";
    for (int id : alive) stream << static_cast<osc::int32>(id);
    stream << osc::EndMessage;
    for (const Cursor& c : set) {
        // Each set message carries the session id, x and y, then three zeros for the velocity and
        // acceleration fields of the 2Dcur profile.
        stream << osc::BeginMessage("/tuio/2Dcur") << "set" << static_cast<osc::int32>(c.session) << c.x << c.y
               << 0.0f << 0.0f << 0.0f << osc::EndMessage;
    }
    // In TUIO, fseq marks the end of the frame.
    stream << osc::BeginMessage("/tuio/2Dcur") << "fseq" << static_cast<osc::int32>(frame) << osc::EndMessage
           << osc::EndBundle;
    // Trims the buffer to the encoded size, so only the packet is sent.
    buffer.resize(stream.Size());
    return buffer;
}

class Lines {
public:
    // The receive thread appends lines while the test thread reads them, so both sides take the
    // lock.
    TuioTouchPrinter::LineSink Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(TuioTouchPrinter, PrintsTheCursorsOfEachFrameReceivedOnALoopbackPort) {
    Lines lines;
    TuioTouchPrinter printer(lines.Sink());
    // Port 0 lets the system choose a free port, which is read back through Port().
    TUIO::TuioClient client("127.0.0.1", 0);
    ASSERT_TRUE(client.IsBound());
    client.AddListener(&printer);
    client.Connect();
    UdpTransmitSocket socket(IpEndpointName("127.0.0.1", client.Port()));
    const std::vector<std::vector<char>> frames = {
        CursorFrame({5}, {{5, 0.25f, 0.5f}}, 1),
        CursorFrame({5, 6}, {{6, 0.75f, 0.125f}}, 2),
        // Nothing moved: no new line.
        CursorFrame({5, 6}, {}, 3),
        CursorFrame({6}, {{6, 0.5f, 0.125f}}, 4),
        CursorFrame({}, {}, 5),
    };
    // Sessions 5 and 6 print as ids 0 and 1. 0.25 scales to 8192, 0.75 to 24576 and 0.125 to 4096.
    // Frame 4 leaves session 5 out of alive, so it is printed up once.
    const std::vector<std::string> expected = {
        "id 0 down x 8192 y 16384",
        "id 0 down x 8192 y 16384   id 1 down x 24576 y 4096",
        "id 0 up x 8192 y 16384   id 1 down x 16384 y 4096",
        "id 1 up x 16384 y 4096",
    };
    for (const auto& frame : frames) {
        const std::size_t before = lines.Get().size();
        socket.Send(frame.data(), static_cast<std::size_t>(frame.size()));
        // One frame at a time: UDP on loopback keeps no order promise.
        if (&frame != &frames[2]) {
            ASSERT_TRUE(testing_support::WaitUntil([&] { return lines.Get().size() > before; }));
        }
    }
    client.Disconnect();
    EXPECT_EQ(lines.Get(), expected);
}

TEST(TuioTouchPrinter, ScalesPositionsIntoTheDigitizerSpace) {
    const std::vector<std::pair<float, int>> cases = {
        {0.0f, 0},      {0.5f, 16384},  {1.0f, 32767},  {-0.25f, 0},
        {2.0f, 32767},  {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0},
    };
    // Values outside 0..1 clamp to the ends, and non-finite values give 0.
    for (const auto& [value, scaled] : cases) EXPECT_EQ(TuioTouchPrinter::Scaled(value), scaled) << value;
}

}  // namespace
}  // namespace KX_MT_Service
