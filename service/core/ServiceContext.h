#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "commonlib/config/ConfigFileLocation.h"
#include "commonlib/config/DisplayMode.h"
#include "commonlib/log/InputComplaints.h"
#include "platform/hid/HidSystem.h"
#include "commonlib/appnotify/AppNotifyChannel.h"
#include "service/config/TuioSettings.h"
#include "commonlib/config/UiCalibration.h"
#include "service/core/ControlLink.h"
#include "service/core/ControlProtocol.h"
#include "service/core/EdgeOptimization.h"
#include "service/core/ScreenPointHandlers.h"
#include "service/core/TouchPointDataHandler.h"
#include "service/core/UiArguments.h"
#include "service/facade/IGestureWindowServer.h"
#include "commonlib/control/ServiceSettings.h"
#include "service/screen/composite/CompositeScreen.h"
#include "service/screen/composite/TouchFrameDirectory.h"
#include "service/screen/digitizer/VirtualDigitizerPool.h"

namespace KX_MT_Service {

class TuioManager;
class CCvScreen;
struct DeviceInfoRecord;
struct ScreenOptions;
class CvScreenServices;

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
    int StartServers(const std::string& builtInText, const ConfigFileLocation& configFile);
    // Every step skips what is already gone, so a second run does nothing.
    void ShutdownService();
    void UpdateCornerOrder(std::int32_t boundWithDisplay);

    // Opens a device when no panel is connected; true when one is open or the
    // panel is connected.
    bool OpenDevicesAtStart();
    // Takes the touch data source of the configuration text `config`.
    bool SelectTouchDataSource(const std::string& config);
    void CloseDevice();

    // A "ui_command" of an SDK user-interface client, answered with
    // "reply_to_ui" to that client; runs on a gesture-server thread.
    void OnUiCommand(ClientSocket client, std::int32_t command, const UiArguments& arguments);

    // The gesture window server's notice that another application is in front.
    void OnApplicationChanged(const std::string& application);

    // The point callback of the single screen and of the TUIO sources, called
    // on their device threads; `user` is the context. Queues the point for the
    // digitizer and hands it to both TUIO outputs.
    static void OnSinglePoint(const TouchPointData* record, void* user);
    // The open device's information; answers "GetHardwareProperty" and tells
    // the user-interface clients. Called on the device's thread.
    static void OnDeviceInfo(const DeviceInfoRecord& record, void* user);
    // The composite screen's point callback, on its queue thread: the whole
    // surface's coordinates go to both TUIO outputs, the point to its queue.
    static void OnCompositePoint(const CompositeScreenPoint& point, void* user);
    // The grid's point callback, on the frame's device thread: the whole
    // screen's coordinates go to both TUIO outputs, the point to its queue.
    static void OnMultiDisplayPoint(const MultiDisplayScreenPoint& point, void* user);

    // Runs the handler of one control message; true when one ran.
    bool DispatchControlMessage(std::span<const std::uint8_t> message);

    ControlLink& Link() { return link_; }
    ServiceSettings Settings() const;
    void SetSettings(const ServiceSettings& settings);
    std::array<std::int32_t, 4> CornerOrder() const;
    EdgeOptimizationOptions EdgeOptions() const;
    TuioManager* Tuio() { return tuioManager_.get(); }
    TouchPointDataHandler* TouchHandler() { return touchPointHandler_.get(); }
    std::shared_ptr<IDigitizerDevice> SingleDigitizer() const;
    // The open single screen's calibration matrix; false when none is open.
    bool SingleScreenCalibration(CalibrationMatrix& matrix);
    // The last answer of the digitizer support check.
    bool DigitizerSupported() const { return digitizerSupported_.load(); }
    const std::map<std::string, Handler>& CommandTable() const { return commandTable_; }

    // The cells of the open grid take the options, else the single digitizer.
    static void GiveDigitizerOptions(MultiDisplayScreenManager* grid, const std::shared_ptr<IDigitizerDevice>& single,
                                     const DigitizerOptions& options);

private:
    // Per-application strategy of the grid the panel opens, and of the frames
    // the service opens at start.
    static constexpr std::int32_t kPanelGridAppStrategy = 1;
    static constexpr std::int32_t kStartAppStrategy = 0;

    void BuildCommandTable();
    void Reply(const std::vector<std::uint8_t>& message) { link_.SendControlReply(message); }
    void RejectPayload(const char* command);
    // The payload of a command that carries only a serial; false, logged, when it runs short.
    bool ReadSerialPayload(std::span<const std::uint8_t> payload, const char* command, std::u16string& serial);
    // Reference points, then the points a client measured for them.
    struct CalibrationPoints {
        ReferencePoints reference;
        ReferencePoints measured;
    };

    // The calibration step of "SetTrans": store and save the matrix, report it
    // to the outside application and apply it to the single screen. A matrix
    // that folds the screen is refused and nothing is stored.
    bool ApplyCalibrationMatrix(const WireMatrix& matrix);
    // A calibration sent by the panel or an SDK client that folds the screen:
    // logged, and said once, as the panel only hears that it failed.
    void RefuseSentCalibration(CalibrationFault fault, const CalibrationPlace& place);
    // False, the refusal said, when a member's calibration folds the screen.
    bool CheckSentMemberCalibration(const PhysicalScreenConfig& screen);
    // The calibration operations of SDK user-interface clients.
    bool BeginCalibration(const std::string& serial);
    // Saves the single screen's matrix and gives it the identity, so that a
    // client measures raw positions; false when no single screen is open.
    bool ClearSingleScreenCalibration();
    bool FinishCalibration(const UiArguments& arguments);
    bool RunFinishCalibration(const UiArguments& arguments);
    bool RestoreCalibration();
    bool ResetCalibration();
    bool RequestDeviceInfo();
    bool RescaleDevice(const std::string& serial);
    // The mapping from the measured points to the reference points; false when degenerate.
    static bool ComputeCalibration(const CalibrationPoints& points, CalibrationMatrix& matrix);
    bool CalibrateSingleScreen(const CalibrationPoints& points);
    bool CalibrateCompositeMember(const CalibrationPoints& points, const std::string& serial);
    // Gives the open grid the cells and stores them under the serial; cells
    // that fold their displays are refused and then none is given or stored.
    bool CalibrateGrid(const std::u16string& serial, const SubDisplayMap& cells);
    // The default points placed into each cell's share of the whole screen.
    static SubDisplayMap DefaultCellCalibrations(std::int32_t rows, std::int32_t columns);
    // The reference points stored in the configuration, else the defaults.
    ReferencePoints ConfiguredPoints() const;
    UiReplyValues ReadOptions();
    std::int32_t WriteOptions(const UiArguments& arguments);
    // Whether the HID system lists the path as a touch frame.
    bool IsTouchFramePath(const std::u16string& path);
    // The HID system with the virtual digitizers, opened on first use.
    platform::HidSystem& Devices();
    void CheckDigitizerSupport();
    // Takes virtual digitizer 0 as the single digitizer; false when it cannot be opened.
    bool AcquireVirtualDigitizer();
    // The single screen; the caller holds deviceLock_.
    bool OpenSingleScreenByPath(const std::u16string& path);
    bool OpenFirstSingleScreen();
    void AttachDigitizer(const std::u16string& path);
    bool AfterOpen();
    // Builds the composite screen for a configuration holding at least one
    // group and starts its queue; nothing without one.
    void StartCompositeScreen();
    // The frames and screen services both the composite screen and the grid
    // open their frames with; the caller holds no device lock.
    void MakeScreenServices();
    // Builds the grid for a configuration naming at least one frame.
    void StartMultiDisplay();
    // Sizes the open grid's cells and gives them their options and stored
    // calibrations; the caller holds deviceLock_.
    bool AfterMultiDisplayOpen();
    // Closes every member; true when one was attached.
    bool CloseCompositeMembers();
    // Where a device sits: its layout kind, the rows and columns of the
    // layout and its own row and column.
    struct DevicePlace {
        std::int32_t layout = 0;
        std::int32_t rows = 1;
        std::int32_t columns = 1;
        std::int32_t row = 0;
        std::int32_t column = 0;
    };
    DevicePlace FindDevicePlace(const std::u16string& serial) const;
    void HandleDeviceInfo(const DeviceInfoRecord& record);

    // The service's screen options with the given per-application strategy.
    ScreenOptions MakeScreenOptions(std::int32_t appStrategy) const;
    // A point goes to the touch-out queue and the network outputs. With
    // `wakeAtFrameEnd` false the queue is woken by FrameRouted instead, once
    // the whole frame is in.
    void RoutePoint(const TouchPointData& record, bool wakeAtFrameEnd);
    void FrameRouted();
    // Adds each target to its TUIO output: kind 1 the Flash one, kind 2 the UDP one.
    void AddTuioTargets(const TuioOptions& options);
    // Adds the targets and starts the outputs the options enable.
    void StartTuioOutputs(const TuioOptions& options);
    // Disconnects both TUIO sources and lifts the touches they left down.
    void DisconnectTuioSources();
    void DestroyOutputs();
    // Restarts or stops the TUIO outputs for a new settings record.
    void ApplyTuioSettings(const ServiceSettings& previous, const ServiceSettings& next);
    // The single screen's, else the grid's, else every composite member's.
    void ApplyScreenOptionsToDevices(const ScreenOptions& options);
    // The text of the configuration file as it is now (ConfigFileLocation::Read).
    std::string ConfigText() const;
    void SendDeviceClosedNotice(const std::string& serial);
    // Applies a settings record; the caller holds settingsChangeLock_. On
    // false `why` says why (ApplySettings).
    bool ApplyNewSettings(const ServiceSettings& next, std::string* why = nullptr);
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

    // Opened at the first device use: the frames (simulated when selected)
    // and, added to them, the virtual digitizers. The pool uses the combined
    // system and goes first.
    std::mutex devicesLock_;
    std::unique_ptr<platform::HidSystem> frameSystem_;
    std::unique_ptr<platform::HidSystem> hidSystem_;
    std::unique_ptr<VirtualDigitizerPool> digitizerPool_;
    std::atomic<bool> digitizerSupported_{false};

    // Held while the single device is opened, closed, calibrated or given a
    // digitizer, and around the grid.
    std::mutex deviceLock_;
    // Guards only the pointer: device threads copy it for every point.
    mutable std::mutex digitizerLock_;
    std::shared_ptr<IDigitizerDevice> singleDigitizer_;
    std::unique_ptr<CCvScreen> singleScreen_;
    // The single screen's matrix while a client measures raw positions.
    CalibrationMatrix savedCalibration_ = kIdentityCalibration;
    std::unique_ptr<IDigitizerOwner> singleScreenOwner_;
    // Serial of the single device whose information arrived last; settingsLock_.
    std::string currentSerial_;

    // Held while the composite screen opens or closes members; never
    // together with deviceLock_.
    std::mutex compositeLock_;
    CompositeScreenConfigSet compositeConfigs_;
    std::unique_ptr<HidTouchFrameDirectory> screenFrames_;
    std::unique_ptr<CvScreenServices> screenServices_;
    // The grid's frame describes itself only once the after-open step asks,
    // after the panel has its "OpenUSB" answer.
    std::unique_ptr<CvScreenServices> gridScreenServices_;
    std::unique_ptr<CompositeScreen> compositeScreen_;
    std::unique_ptr<CompositeScreenPointHandler> compositePointHandler_;
    // Opened and closed under deviceLock_.
    std::unique_ptr<MultiDisplayScreenManager> multiDisplayManager_;
    std::unique_ptr<MultiDisplayScreenPointHandler> multiDisplayPointHandler_;

    std::unique_ptr<TuioManager> tuioManager_;
    std::unique_ptr<TouchPointDataHandler> touchPointHandler_;
    ControlLink link_;
    AppNotifyChannel appNotify_;
    std::map<std::string, Handler> commandTable_;
    // Refused control commands and client ui commands, once a second per kind.
    InputComplaints refusedCommands_;

    // Serialises whole settings changes, from whichever thread they come;
    // taken before deviceLock_, compositeLock_ and settingsLock_.
    std::mutex settingsChangeLock_;
    // Guards the settings, the configuration they are kept in and the values
    // read from it; the innermost lock, taken after the device locks.
    mutable std::mutex settingsLock_;
    ServiceSettings settings_;

    // Read at start for the multi-display grid and the device descriptions.
    ReferencePoints referencePoints_ = DefaultReferencePoints();
    std::map<std::u16string, ScreenDisplayMode> displayModes_;
    std::array<std::int32_t, 4> cornerOrder_{0, 1, 2, 3};
    // Used on the device threads of the single screen and the TUIO sources.
    mutable std::mutex edgeLock_;
    EdgeOptimizationOptions edgeOptions_;
    bool gestureStopped_ = false;
    bool hookRegistered_ = false;
    std::optional<ConfigFileLocation> configFile_;
};

}  // namespace KX_MT_Service
