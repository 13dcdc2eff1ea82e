/*
 * Runs one TUIO-over-UDP client at a time and forwards its cursors to the wrapper's listener
 * callbacks. Connect replaces any running client, and Disconnect reports every live cursor as
 * removed, with one closing frame, before dropping it.
 */
#include "service/tuio/UdpTuioClientWrapper.h"

namespace KX_MT_Service {

UdpTuioClientWrapper::UdpTuioClientWrapper(DisplayRotation rotation, platform::Clock* clock,
                                           std::shared_ptr<const SendingPorts> ownPorts)
    : TuioClientWrapper(std::move(rotation), clock), ownPorts_(std::move(ownPorts)) {}

UdpTuioClientWrapper::~UdpTuioClientWrapper() { Disconnect(); }

int UdpTuioClientWrapper::Connect(int type, const std::string& host, int port) {
    if (type != kTuioSourceUdp) return -1;
    // The previous client goes first, so its touches are released and its port is freed before the
    // new bind.
    Disconnect();
    client_ = std::make_unique<TUIO::TuioClient>(host, port, Clock(), ownPorts_);
    // On a failed bind no client is kept, so Port() reports 0.
    if (!client_->IsBound()) {
        client_.reset();
        return -1;
    }
    client_->AddListener(this);
    client_->Connect();
    return 0;
}

int UdpTuioClientWrapper::Disconnect() {
    if (client_ && client_->IsConnected()) {
        // Receiving stops before the removals, so no incoming frame mixes with them.
        client_->StopReceiving();
        for (TUIO::TuioCursor& cursor : client_->CursorList()) OnCursorRemoved(&cursor);
        // One frame closes all the removals above.
        OnFrame(TUIO::TuioTimeStamp::SessionTime());
        client_->Disconnect();
        client_->RemoveAllListeners();
    }
    client_.reset();
    return 0;
}

int UdpTuioClientWrapper::Port() const { return client_ ? client_->Port() : 0; }

}  // namespace KX_MT_Service
