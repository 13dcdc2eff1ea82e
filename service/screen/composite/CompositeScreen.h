#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/thread/DataHandlerThread.h"
#include "platform/clock/Clock.h"
#include "platform/display/DisplayInfo.h"
#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/detect/screen/TouchIdPool.h"
#include "service/screen/composite/CompositeScreenPoint.h"
#include "service/screen/composite/TouchFrameDirectory.h"
#include "service/screen/single/ScreenObjectServices.h"
#include "service/screen/single/ScreenScanner.h"
#include "service/screen/single/ScreenSnapshot.h"
#include "service/screen/single/SingleScreen.h"

namespace KX_MT_Service {

// Makes the frames of one configured group act as one touch surface. Each
// frame runs as a SingleScreen; at each frame end of the master frame the
// contacts of all frames are merged into one composite frame whose ids are
// unique across the group, and the frame is handed to the point callback on
// the composite's own queue thread. Start() the queue once the configuration
// set is in place.
class CompositeScreen final : public ScreenScanner, public DataHandlerThread<CompositeScreenPoint> {
public:
    CompositeScreen(ScreenObjectServices& services, TouchFrameDirectory& frames, CompositePointCallback callback,
                    void* user, platform::DisplayInfo& displays = platform::SystemDisplayInfo(),
                    platform::Clock& clock = platform::SystemClock());
    ~CompositeScreen() override;

    void SetConfigSet(const CompositeScreenConfigSet& set);
    // The group fixed by the first attached frame; empty while none is attached.
    CompositeScreenConfig CurrentConfig() const;

    // Attaches every present frame of the configuration; true when at least one
    // frame is attached afterwards.
    bool OpenAll();
    bool AddDevice(const std::u16string& serial, const std::u16string& path);
    // Contacts still down on a detached frame end with an up on its digitizer.
    void RemoveDevice(const std::u16string& serial);
    void CloseAll();

    bool HasScreens() const;
    // The attached frame, valid until it is detached; null when none.
    SingleScreen* FindScreen(const std::string& serial) const;
    std::vector<std::string> ListDeviceSerials() const;
    bool ContainsSerial(const std::u16string& serial) const;
    bool IsConfiguredSerial(const std::u16string& serial) const;
    std::int32_t GetVirtualDigitizerId(const std::string& serial) const;

    // Gives the attached frame with the entry's serial the entry's matrix,
    // and the entry replaces the frame's one in the group; nothing for a
    // frame that is not attached.
    void SetScreenCalibration(const PhysicalScreenConfig& entry);
    void ApplyDeviceSettings(const ScreenOptions& options);
    // Every attached frame (or those matching the serial) reports its device
    // information through the callback. The caller keeps the frames attached
    // meanwhile, as the callback runs outside the lock.
    bool ReadAllDeviceInfo(const DeviceInfoCallback& callback, void* user);
    bool ReadDeviceInfoOf(const DeviceInfoCallback& callback, void* user, const std::string& serial);
    // The light-level reset of the attached frame with that serial; true when
    // it finished or the frame has none. The caller keeps the frame attached
    // meanwhile: the reset runs outside the lock, as it waits for the frame.
    bool RescaleBySerial(const std::string& serial);

    // The frame being calibrated on its own; an attached one becomes the master.
    void SetCurrentDevice(const std::string& serial);
    // While on, only the current device's frame is merged, in its own coordinates.
    void SetSingleScreenMode(bool on);

    // Gives a frame marker to the digitizer of every attached frame, and of a
    // detached frame whose closing ups it ends.
    void ForwardFrameMarker(const CompositeScreenPoint& marker);

    void on_frame(SingleScreen& screen) override;

protected:
    void handle(CompositeScreenPoint& point) override;

private:
    static constexpr std::size_t kSlots = ScreenSnapshot::kSlotCount;

    struct Member {
        std::unique_ptr<SingleScreen> screen;
        ScreenSnapshot previous;
        std::array<std::int32_t, kSlots> idMap;
        // The record last merged for each contact still down.
        std::array<CompositeScreenPoint, kSlots> lastRecords;
    };
    // A detached frame kept, with its digitizer open, until the frame holding
    // its closing ups has been forwarded.
    struct Retiring {
        std::int32_t frameId;
        std::int32_t time;
        std::unique_ptr<SingleScreen> screen;
    };

    bool ReadDeviceInfoWhere(const DeviceInfoCallback& callback, void* user,
                             const std::function<bool(const SingleScreen&)>& wanted);
    bool RefuseUnknownLocked(const std::u16string& serial, PhysicalScreenConfig& entry);
    CompositeScreenPoint MarkerLocked(std::int32_t type, std::int32_t time) const;
    CompositeScreenPoint RecordLocked(const SingleScreen& screen, const ScreenContact& contact, std::int32_t id,
                                      std::int32_t type) const;
    void MergeLocked(Member& member, std::vector<CompositeScreenPoint>& out);
    // The ups of every contact the stream still has down on the member.
    void AppendUpsLocked(Member& member, std::vector<CompositeScreenPoint>& out);
    // Pushes begin, records and end as one composite frame; returns its time.
    std::int32_t PushFrameLocked(std::vector<CompositeScreenPoint>& records);
    void ResetWhenEmptyLocked();
    bool IsMemberLocked(const SingleScreen* screen) const;
    std::int32_t NowMs() const;

    ScreenObjectServices& services_;
    TouchFrameDirectory& frames_;
    platform::DisplayInfo& displays_;
    platform::Clock& clock_;
    const CompositePointCallback callback_;
    void* const user_;

    mutable std::mutex lock_;  // guards everything below
    std::map<std::u16string, std::size_t> index_;
    std::vector<Member> members_;
    TouchIdPool ids_;
    CompositeScreenConfig current_;
    SingleScreen* master_ = nullptr;
    CompositeScreenConfigSet configSet_;
    std::int32_t frameCounter_ = 0;
    bool singleScreenMode_ = false;
    std::string currentDevice_;
    std::vector<Retiring> retiring_;
};

}  // namespace KX_MT_Service
