#include "service/tuio/SendingPorts.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(SendingPortsTest, APortCountsFromItsAddUntilItsLastSocketClosedForWhatCameBefore) {
    SendingPorts ports;
    const SendingPorts::Time start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ports.MayHaveSent(5000, start));
    ports.Add(5000);
    ports.Add(5000);  // two sockets on the port, as two outputs made one after the other may have
    ports.Remove(5000);
    EXPECT_TRUE(ports.MayHaveSent(5000, std::chrono::steady_clock::now())) << "one of its sockets is still open";
    ports.Remove(5000);
    const SendingPorts::Time closed = std::chrono::steady_clock::now();
    // A datagram waiting since before the close may be the output's; one that came later is not.
    EXPECT_TRUE(ports.MayHaveSent(5000, start));
    EXPECT_FALSE(ports.MayHaveSent(5000, closed + std::chrono::nanoseconds(1)));
    EXPECT_FALSE(ports.MayHaveSent(5001, start));
    // A Remove without its Add takes nothing back.
    ports.Remove(5001);
    EXPECT_FALSE(ports.MayHaveSent(5001, start));
}

}  // namespace
}  // namespace KX_MT_Service
