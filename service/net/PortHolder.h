#pragma once

#include <string>

namespace KX_MT_Service {

// What a server whose port could not be taken says of who holds it: a
// sentence (with its leading space) naming the user of the listener that the
// kernel lists on the port, or "" when none is listed (one in another network
// namespace is not seen) or `port` is no port number.
std::string PortHolderSentence(int port);

}  // namespace KX_MT_Service
