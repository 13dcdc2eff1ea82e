#include "service/tuio/TuioManager.h"

namespace KX_MT_Service {

TuioManager::TuioManager() : TuioManager(Options{}) {}

TuioManager::TuioManager(const Options& options)
    : ownPorts_(std::make_shared<SendingPorts>()),
      flashServer_(std::make_unique<FlashTuioServerWrapper>(
          FlashTuioServerWrapper::Options{options.rotation, options.notifier, options.localAddress})),
      udpServer_(std::make_unique<TuioServerWrapper>(options.rotation, ownPorts_)),
      flashClient_(std::make_unique<FlashTuioClientWrapper>(options.rotation, options.clock)),
      udpClient_(std::make_unique<UdpTuioClientWrapper>(options.rotation, options.clock, ownPorts_)) {}

TuioManager::~TuioManager() {
    flashServer_.reset();
    udpServer_.reset();
    flashClient_.reset();
    udpClient_.reset();
}

int TuioManager::ConnectSource(int type, int port, const std::string& host) {
    if (type == kTuioSourceXmlTcp) {
        // The old connection goes, and with it the keeping of the old source.
        flashClient_->Disconnect();
        // A socket that cannot be made shows as a failed connect.
        flashClient_->CreateSocket();
        return flashClient_->Connect(kTuioSourceXmlTcp, host, port);
    }
    if (type == kTuioSourceUdp) return udpClient_->Connect(kTuioSourceUdp, host, port);
    return 0;
}

}  // namespace KX_MT_Service
