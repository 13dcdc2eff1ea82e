#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "commonlib/config/ConfigFileLocation.h"
#include "service/facade/GestureLayerBindings.h"
#include "service/facade/UiReply.h"

namespace KX_MT_Service {

struct GestureRecord;

// While 0 no point reaches the digitizer. Starts at 1; set from the enable_touch
// field of every settings record filled or applied.
extern std::atomic<std::int32_t> enableTouch;

// Loads the gesture server's options from the built-in text, then from the
// configuration file, and starts the gesture machine. 0, or -1 on any failure.
int InitGestureServer(const std::string& builtInText, const ConfigFileLocation& configFile);

// The gesture machine's gesture output.
void ForwardGesture(const GestureRecord& gesture);
// The gesture machine's touch output: the server's answer whether the point may
// go on to the digitizer; false without a server.
bool ForwardTouch(int id, int kind, int x, int y, int width, int height);

// The gate of the point handlers: whether this point goes on to the digitizer.
bool ShouldSendToDigitizer(int id, int kind, int x, int y, int width, int height);
// The decision of the gate from its inputs. `gate` is consulted only when set
// and `machineReady`; an absent executor counts as simulation switched off.
bool DecideDigitizerPass(const TouchPointFunction& gate, bool machineReady, const ISendInputExecutor* executor,
                         std::int32_t touchEnabled, int id, int kind, int x, int y, int width, int height);

// Hands the device's serial and size to the gesture server and the gesture
// machine; the machine may replace the size by a configured one.
void SetTouchDeviceInfo(const std::string& serial, std::uint16_t& widthMm, std::uint16_t& heightMm);
// The executable name of the application under the point, also returned in `name`.
std::string GetTargetApplication(std::string& name, int x, int y);

// One "reply_to_ui" to one client; dropped while the server does not listen.
void SendReplyToUiClient(const UiReplyValues& values, ClientSocket client, std::int32_t code);
// One "reply_to_ui" to every user-interface client.
void BroadcastReplyToUi(const UiReplyValues& values, std::int32_t code);

}  // namespace KX_MT_Service
