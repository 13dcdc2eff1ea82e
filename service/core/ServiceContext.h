#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "service/config/DisplayMode.h"
#include "platform/hid/HidSystem.h"
#include "service/appnotify/AppNotifyChannel.h"
#include "service/config/UiCalibration.h"
#include "service/core/ControlLink.h"
#include "service/core/ControlProtocol.h"
#include "service/core/EdgeOptimization.h"
#include "service/core/UiArguments.h"
#include "service/facade/IGestureWindowServer.h"
#include "service/facade/ServiceSettings.h"

namespace KX_MT_Service {

// The long-lived state of the touch service: the control link, the settings,
// the command table and the calibration state. One per process; tests build
// their own.
class ServiceContext {
public:
    using Handler = void (ServiceContext::*)(std::span<const std::uint8_t> payload);

    ServiceContext();
    ~ServiceContext();
    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    // Servers named in the configuration. 0, or -1 when the gesture server
    // cannot be initialised (nothing after it is started then).
    int StartServers(const std::string& builtInText, const std::string& configPath);
    // Every step skips what is already gone, so a second run does nothing.
    void ShutdownService();
    void UpdateCornerOrder(std::int32_t boundWithDisplay);

    // Opens a device when no panel is connected; true when one is open or the
    // panel is connected.
    bool OpenDevicesAtStart();
    bool SelectTouchDataSource(const std::string& configPath);
    void CloseDevice();

    // A "ui_command" of an SDK user-interface client, answered with
    // "reply_to_ui" to that client; runs on a gesture-server thread.
    void OnUiCommand(ClientSocket client, std::int32_t command, const UiArguments& arguments);

    // The gesture window server's notice that another application is in front.
    void OnApplicationChanged(const std::string& application);

    // Runs the handler of one control message; true when one ran.
    bool DispatchControlMessage(std::span<const std::uint8_t> message);

    ControlLink& Link() { return link_; }
    ServiceSettings Settings() const;
    void SetSettings(const ServiceSettings& settings);
    std::array<std::int32_t, 4> CornerOrder() const;
    EdgeOptimizationOptions EdgeOptions() const;
    const std::map<std::string, Handler>& CommandTable() const { return commandTable_; }

private:
    void BuildCommandTable();
    void Reply(const std::vector<std::uint8_t>& message) { link_.SendControlReply(message); }
    void RejectPayload(const char* command);
    // Reference points, then the points a client measured for them.
    struct CalibrationPoints {
        ReferencePoints reference;
        ReferencePoints measured;
    };

    // The calibration step of "SetTrans": store and save the matrix, report it
    // to the outside application and apply it to the single screen.
    bool ApplyCalibrationMatrix(const WireMatrix& matrix);
    bool FinishCalibration(const UiArguments& arguments);
    bool CalibrateSingleScreen(const CalibrationPoints& points);
    // The reference points stored in the configuration, else the defaults.
    ReferencePoints ConfiguredPoints() const;
    UiReplyValues ReadOptions();
    std::int32_t WriteOptions(const UiArguments& arguments);
    // Whether the HID system lists the path as a touch frame.
    bool IsTouchFramePath(const std::u16string& path);
    void CheckDigitizerSupport();
    void SendDeviceClosedNotice(const std::string& serial);
    // Applies a settings record; the caller holds settingsLock_.
    bool ApplyNewSettings(const ServiceSettings& next);
    void StartLogFile();
    // The corner order for the display rotation; false when it stays as it is.
    static bool ComputeCornerOrder(std::int32_t boundWithDisplay, std::array<std::int32_t, 4>& order);

    void OnOpenUsb(std::span<const std::uint8_t> payload);
    void OnCloseUsb(std::span<const std::uint8_t> payload);
    void OnGetHardwareProperty(std::span<const std::uint8_t> payload);
    void OnSetTrans(std::span<const std::uint8_t> payload);
    void OnSetParam(std::span<const std::uint8_t> payload);
    void OnOpenComposite(std::span<const std::uint8_t> payload);
    void OnCloseComposite(std::span<const std::uint8_t> payload);
    void OnSetSingleScreenCfg(std::span<const std::uint8_t> payload);
    void OnSetMultiDisplayScreenTrans(std::span<const std::uint8_t> payload);
    void OnDisplayChanged(std::span<const std::uint8_t> payload);
    void OnRescale(std::span<const std::uint8_t> payload);
    void OnQueryDevScaled(std::span<const std::uint8_t> payload);
    void OnQueryDevHeight(std::span<const std::uint8_t> payload);
    void OnUpdateScaledDev(std::span<const std::uint8_t> payload);
    void OnSetDevHeight(std::span<const std::uint8_t> payload);
    void OnGetVersion();
    void OnGetParam();

    // Opened at the first device command; the simulated frames when selected.
    std::unique_ptr<platform::HidSystem> hidSystem_;
    ControlLink link_;
    AppNotifyChannel appNotify_;
    std::map<std::string, Handler> commandTable_;

    // Serialises every change of the settings and of the configuration they
    // are kept in, from whichever thread it comes.
    mutable std::mutex settingsLock_;
    ServiceSettings settings_;

    // Read at start for the multi-display grid and the device descriptions.
    ReferencePoints referencePoints_ = DefaultReferencePoints();
    std::map<std::u16string, ScreenDisplayMode> displayModes_;
    std::array<std::int32_t, 4> cornerOrder_{0, 1, 2, 3};
    // Read on the device thread of the single screen.
    EdgeOptimizationOptions edgeOptions_;
    bool gestureStopped_ = false;
    bool hookRegistered_ = false;
    std::string configPath_;
};

}  // namespace KX_MT_Service
