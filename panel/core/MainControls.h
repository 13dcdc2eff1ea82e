/*
 * Names the integer ids that PanelCore passes as `control` to MainView for each control it reads
 * or changes. MemoryMainView keys its maps by these same values.
 */
#pragma once

namespace KX_MT_Service {

// Control ids of the main window that the panel's core reads and changes.
namespace MainControl {
inline constexpr int kReplyList = 1003;
inline constexpr int kLogTouchData = 1009;
inline constexpr int kApply = 1013;
inline constexpr int kCalibrate = 1019;
inline constexpr int kResetCalibration = 1020;
inline constexpr int kResetDefaults = 1029;
inline constexpr int kLaunchAtStartup = 1035;
inline constexpr int kVersionText = 1036;
inline constexpr int kTuioSupport = 1042;
inline constexpr int kFlashTuioSupport = 1043;
inline constexpr int kDoubleClickOptimization = 1045;
inline constexpr int kFirmwareVersion = 1046;
inline constexpr int kHandwritingOptimization = 1048;
inline constexpr int kDeviceCombo = 1049;
inline constexpr int kCompositeLabel = 1056;
inline constexpr int kCompositePosition = 1057;
inline constexpr int kTouchPoints = 1060;
// Checked means the service's enable_auto_scale is 0; PanelCore inverts the flag in both
// directions.
inline constexpr int kNightClubMode = 1099;
inline constexpr int kSendLog = 1102;
inline constexpr int kScanRateSlider = 1103;
inline constexpr int kScanRateCaption = 1104;
inline constexpr int kMouseKeyboardSimulation = 1105;
inline constexpr int kGlobalGestures = 1106;
inline constexpr int kHeightSetting = 1108;
inline constexpr int kNativeTouch = 1118;
}  // namespace MainControl

}  // namespace KX_MT_Service
