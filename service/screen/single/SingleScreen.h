#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/point/TouchPointData.h"
#include "commonlib/thread/DataHandlerThread.h"
#include "platform/display/DisplayInfo.h"
#include "commonlib/config/CompositeScreenConfig.h"
#include "service/screen/single/ScreenObjectServices.h"
#include "service/screen/single/ScreenScanner.h"
#include "service/screen/single/ScreenSnapshot.h"

namespace KX_MT_Service {

// One touch frame inside a composite screen: owns the frame's screen object,
// holds its digitizer, keeps the table of the frame's contacts on a queue
// thread of its own and tells its frame listener at each frame end.
class SingleScreen : public DataHandlerThread<TouchPointData> {
public:
    // Composite members open with the per-application strategy off.
    static constexpr std::int32_t kMemberAppStrategy = 0;

    SingleScreen(ScreenObjectServices& services, platform::DisplayInfo& displays = platform::SystemDisplayInfo());
    ~SingleScreen() override;

    void SetPlacement(const PhysicalScreenConfig& entry, std::int32_t totalRows, std::int32_t totalColumns,
                      std::int32_t virtualDigitizerId);
    void BindDisplay(std::int32_t index);
    bool Open(const std::u16string& path, const std::u16string& serial);
    void Close();

    void SetFrameListener(ScreenScanner* listener);
    void ClearFrameListener();

    ScreenSnapshot GetSnapshot() const;
    std::u16string GetSerial() const;
    // Upper-cased 8-bit texts compared exactly.
    bool MatchesSerial(const std::string& serial) const;
    // Maps one contact into composite coordinates; the id stays.
    ScreenContact MapPoint(const ScreenContact& contact) const;
    void SetNoTransform(bool on);

    // The screen object's point callback; `user` is the single screen.
    static void OnScreenPoint(const TouchPointData& record, void* user);

    // The screen object's services; nothing (false) while the frame is closed.
    void SetCalibration(const Matrix4& matrix);
    void ApplyScreenOptions(const ScreenOptions& options);
    bool ReadDeviceInfo(const DeviceInfoCallback& callback, void* user);
    // True when the light-level reset finished or the frame has none.
    bool ResetLightLevels();

    bool IsClosed() const;
    std::shared_ptr<IDigitizerDevice> Digitizer() const;

protected:
    void handle(TouchPointData& record) override;

private:
    void ResetPlacementLocked();
    template <typename Call>
    bool CallScreen(Call call) {
        std::lock_guard guard(screenLock_);
        if (!screen_) return false;
        call(*screen_);
        return true;
    }

    ScreenObjectServices& services_;
    platform::DisplayInfo& displays_;

    // Screen object, digitizer, serial and closed flag change only in Open,
    // Close and destruction, which the owner calls from one thread; other
    // threads reach the screen object under screenLock_.
    std::mutex screenLock_;
    std::unique_ptr<IScreenObject> screen_;
    std::shared_ptr<IDigitizerDevice> digitizer_;
    std::u16string serial_;
    bool closed_ = false;

    std::mutex listenerLock_;
    ScreenScanner* listener_ = nullptr;

    mutable std::mutex snapshotLock_;
    ScreenSnapshot snapshot_;

    // Placement and display binding, read by MapPoint from the composite's thread.
    mutable std::mutex placementLock_;
    std::int32_t row_ = 0;
    std::int32_t column_ = 0;
    std::int32_t totalRows_ = 1;
    std::int32_t totalColumns_ = 1;
    std::int32_t virtualDigitizerId_ = -1;
    std::int32_t rowOffset_ = 0;
    std::int32_t columnOffset_ = 0;
    bool noTransform_ = false;
    std::int32_t monitorIndex_ = -1;
    std::int32_t virtualWidth_ = 1;
    std::int32_t virtualHeight_ = 1;
    std::int32_t monitorLeft_ = 0;
    std::int32_t monitorTop_ = 0;
    std::int32_t monitorWidth_ = 0;
    std::int32_t monitorHeight_ = 0;
};

}  // namespace KX_MT_Service
