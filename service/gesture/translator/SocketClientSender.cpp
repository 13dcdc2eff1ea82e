/*
 * Builds the invoke XML messages a client receives and hands each to the sink for the given
 * socket, in two protocol forms. The per-point form sends every touch at once as its own
 * "multiTouch" and drops device details. The frame form holds ordinary points between a
 * frame-begin record (kind 4) and a frame-end record (kind 5), then sends them together as one
 * "frame". Both forms send gestures as "gesture" with the encoded text unchanged.
 */
#include "service/gesture/translator/SocketClientSender.h"

#include "service/gesture/vocabulary/GestureClientEncoding.h"
#include "service/gesture/vocabulary/GestureVocabulary.h"

namespace KX_MT_Service {

CallArgumentList TouchRecordToArguments(const ForwardedPoint& point, std::int32_t kind) {
    return {CallArgument::FromInt(point.id), CallArgument::FromInt(ClientTouchKind(kind)), CallArgument::FromInt(point.x),
            CallArgument::FromInt(point.y),  CallArgument::FromInt(point.w),               CallArgument::FromInt(point.h)};
}

void SocketClientSender_1::SendGesture(ClientMessageSink& sink, int socket, const std::string& encodedGesture) {
    sink.SendToClient(socket, BuildInvokeXml("gesture", encodedGesture));
}

void SocketClientSender_1::SendTouch(ClientMessageSink& sink, int socket, const ForwardedPoint& point,
                                     std::int32_t kind) {
    GestureTouchRecord touch;
    touch.id = point.id;
    touch.x = point.x;
    touch.y = point.y;
    touch.w = point.w;
    touch.h = point.h;
    touch.kind = kind;
    sink.SendToClient(socket, BuildInvokeXml("multiTouch", FormatTouchForClient(touch)));
}

void SocketClientSender_2::SendGesture(ClientMessageSink& sink, int socket, const std::string& encodedGesture) {
    sink.SendToClient(socket, BuildInvokeXml("gesture", encodedGesture));
}

void SocketClientSender_2::SendTouch(ClientMessageSink& sink, int socket, const ForwardedPoint& point,
                                     std::int32_t kind) {
    // Kind 4 marks a frame begin: only its id and x are kept as the frame header, and they stay in
    // use for every frame end until the next kind 4.
    if (kind == 4) {
        frameId_ = point.id;
        frameValue_ = point.x;
        return;
    }
    // Kind 5 sends one "frame" with the header and all buffered points, even when none are
    // buffered, and leaves the buffer empty.
    if (kind == 5) {
        sink.SendToClient(socket, BuildInvokeXml("frame", EncodeXmlInteger(frameId_) + EncodeXmlInteger(frameValue_) +
                                                              EncodeXmlArray(pending_)));
        pending_.clear();
        return;
    }
    // At the cap a point is discarded, not buffered, so the buffer never exceeds
    // kMaxPendingPoints.
    if (pending_.size() >= kMaxPendingPoints) return;
    pending_.push_back(CallArgument::FromArray(TouchRecordToArguments(point, kind)));
}

void SocketClientSender_2::SendDeviceInfo(ClientMessageSink& sink, int socket, const DeviceRecord& device) {
    sink.SendToClient(socket, BuildInvokeXml("information", EncodeXmlInteger(device.widthMm) +
                                                                EncodeXmlInteger(device.heightMm) +
                                                                EncodeXmlString(device.serial) +
                                                                EncodeXmlString(device.text2) +
                                                                EncodeXmlString(device.text3)));
}

}  // namespace KX_MT_Service
