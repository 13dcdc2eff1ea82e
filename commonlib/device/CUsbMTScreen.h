#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/device/AxisTables.h"
#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/FrameRecords.h"
#include "commonlib/device/light/MaxLightTable.h"
#include "commonlib/device/record/RawRecord.h"

namespace KX_MT_Service {

class BulkChannel;

// The frame protocol: turns a frame's input reports into frames of axis
// records (OnAxisFrame) and property records (OnHardwareProperty), and sends
// the frame's commands. Classes that override the handlers must Close() in
// their own destructor, so that no report reaches a half-destroyed object.
class CUsbMTScreen : public CUsbHid {
public:
    explicit CUsbMTScreen(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    ~CUsbMTScreen() override;

    int Open(const std::u16string& path);
    void Close();

    void ReadProperty();
    void StartScanning();
    void StopScanning();
    void SetScanInterval(int framesPerSecond);
    void SendResetOn();
    void SendResetOff();
    void SendRawLightAck();
    // Model 0x03 sends raw light tables over HID once asked: sizes the table
    // buffer for the property of now and asks. Safe from a handler.
    void OpenRawLightData();
    // Ends the raw light tables and frees their buffer. Safe from a handler.
    void CloseRawLightData();
    void BuildAxisTables();

    bool IsModel07() const;
    bool IsModel10Or13() const;
    bool IsLedGeometryModel() const;
    bool HasFrameTimestamp() const;
    bool IsMaxLightModel() const;
    bool IsTableFillModel() const;
    bool IsPowerCheckModel() const;
    // The frame takes a scan rate from the host.
    bool QueryOpenCapability() const;
    // The auto-scale switch is on, or the model fills its own table.
    bool IsAutoScaleOn() const;

    // Switches the screen object sets for light models; the bulk threads read them.
    void SetEdgeReflection(bool on) { edgeReflection_ = on; }
    void SetAutoScale(bool on) { autoScaleSwitch_ = on; }
    void SetEnvironmentLight(bool on) { environmentLight_ = on; }
    bool EdgeReflection() const { return edgeReflection_; }
    bool AutoScaleSwitch() const { return autoScaleSwitch_; }
    bool EnvironmentLight() const { return environmentLight_; }
    // Light frames still to drop.
    void SetLightFrameSkip(int frames) { lightFrameSkip_ = frames; }
    int LightFrameSkip() const { return lightFrameSkip_; }

    void SetIdle(bool idle);
    void SetIdleInterval(std::uint32_t ms);
    void RequestRawLightMode();
    // Models 0x10, 0x13 and 0x18 with an open bulk link: resets it and skips
    // at least the next 10 light frames.
    void ResetBulkLink();
    // 1 when the table request completed or the model needs none; 0 when it
    // was cancelled or timed out.
    int StartGetMaxLight();
    // The bulk channel has not yet taken the frame's max-light table.
    bool IsMaxLightPending() const;
    // The level below which a beam counts as dead (registry "light_error_thredhold").
    int LightErrorThreshold() const;

    // The raw record: every report and bulk result in the gzip file `name` of `folder`. 1 or 0.
    int StartRawRecord(const platform::ConfinedFolder& folder, const std::string& name);
    void WriteRawRecord(const std::uint8_t* data, std::size_t length, std::uint32_t kind);
    int StopRawRecord();

    BulkChannel& Bulk() { return *bulk_; }
    // Set once a light model's property has been applied; light blocks before it are dropped.
    bool IsLightReady() const { return lightReady_; }
    const MaxLightTable& MaxLight() const { return maxLight_; }
    std::u16string BulkPath() const;
    std::uint16_t DeviceTimestamp() const { return deviceTimestamp_; }
    std::uint16_t HardwareRevision() const { return hardwareRevision_; }

    bool HasProperty() const { return propertyFlag_; }
    // Read on the report thread, or after HasProperty() with no new property due.
    const HardwareProperty& Property() const { return property_; }
    const AxisTables& Tables() const { return axisTables_; }
    // A copy that threads outside the report thread may take at any time.
    HardwareProperty PropertyCopy() const;
    bool IsPropertyPollRunning() const { return pollRunning_; }

    void OnInputReport(const std::uint8_t* report, std::size_t length) override;
    void OnBulkData(const std::uint8_t* data, std::size_t length) override;
    void OnBulkDeviceArrival(const std::u16string& path) override;
    void OnBulkDeviceRemoval(const std::u16string& path) override;

    virtual void OnRawLightData(const std::uint8_t* data, std::size_t length);
    virtual void OnPowerSupplyState(int state);
    virtual void OnLightInstability();
    virtual void OnAnswerD6();
    virtual void OnExtendedBlock(const std::uint8_t* data, std::size_t count);
    virtual void OnBulkReadStatus(int kind, const std::uint8_t* buffer, std::size_t length, int codeOrBytes);
    // count 0: the frame was dropped.
    virtual void OnAxisFrame(const AxisRecord* records, int count);
    virtual void OnHardwareProperty(const HardwareProperty& property);

private:
    friend class BulkChannel;

    void SetBulkPath(const std::u16string& path);
    void SendMaxLightReceived();
    void OnMaxLightChunk(const std::uint8_t* report, std::size_t length);
    void MaxLightThread();
    // Waits up to `ms` on the clock for one of `flags`; clears and returns the
    // first one set, or -1.
    int WaitMaxLight(std::initializer_list<bool*> flags, std::uint64_t ms);
    void SendCommand(std::initializer_list<std::uint8_t> bytes, std::size_t length);
    void SendPropertyRequest();
    void OnRawLightReport(const std::uint8_t* report, std::size_t length);
    void OnOldFrameReport(const std::uint8_t* raw, const std::uint8_t* data, std::size_t length);
    void ApplyOldProperty(const std::uint8_t* raw);
    void OnStreamReport(const std::uint8_t* data, std::size_t length);
    // Ends the frame being assembled with an empty frame; `resync` drops every
    // report up to the next end-of-frame report.
    void DropStreamFrame(bool resync);
    // False when the header announces a record that does not fit the buffer.
    bool StartRecord();
    void CompleteRecord();
    void AddAxisRecord(const std::uint8_t* record);
    void ApplyHardwareProperty(const std::uint8_t* record, std::size_t length);
    void DeliverFrame();
    void ResetStream();
    void StartPropertyPoll();
    void StopPropertyPoll();
    void PropertyPollLoop(std::uint64_t firstPollMs);

    std::atomic<bool> propertyFlag_{false};
    // Written on the report thread; guards the writes and PropertyCopy.
    mutable std::mutex propertyLock_;
    HardwareProperty property_;
    AxisTables axisTables_;
    int frameRecordCount_ = 0;
    std::vector<AxisRecord> frameStore_;
    int mainXIndex_ = -1;
    int mainYIndex_ = -1;

    // Raw light samples: the buffer and the LED count it was sized for. Its
    // own lock, since handlers open and close it while the device lock is held.
    std::mutex rawLightLock_;
    std::vector<std::uint8_t> rawLight_;
    std::size_t rawLightLeds_ = 0;

    // Stream reassembly.
    std::uint8_t lastSequence_ = 0xFF;
    bool resynchronising_ = false;
    std::uint8_t recordBuffer_[256] = {};
    std::size_t writePosition_ = 0;
    std::size_t expected_ = 0;
    bool propertyRecord_ = false;

    RawRecord rawRecord_;
    MaxLightTable maxLight_;
    std::atomic<int> lightFrameSkip_{0};
    std::atomic<bool> lightReady_{false};
    std::atomic<bool> edgeReflection_{false};
    std::atomic<bool> autoScaleSwitch_{false};
    std::atomic<bool> environmentLight_{false};
    std::atomic<std::uint16_t> hardwareRevision_{0};
    std::atomic<std::uint16_t> deviceTimestamp_{0};
    mutable std::mutex bulkPathLock_;
    std::u16string bulkPath_;
    std::unique_ptr<BulkChannel> bulk_;

    // Max-light handshake: events as flags under one lock.
    std::mutex maxLightLock_;
    std::condition_variable maxLightChanged_;
    bool maxLightStarted_ = false;
    bool maxLightFinished_ = false;
    bool maxLightComplete_ = false;
    bool maxLightCancel_ = false;
    bool maxLightQuit_ = false;
    std::thread maxLightThread_;

    std::thread pollThread_;
    std::atomic<bool> pollRunning_{false};
    std::mutex pollLock_;
    std::condition_variable pollWake_;
    bool pollStop_ = false;
};

}  // namespace KX_MT_Service
