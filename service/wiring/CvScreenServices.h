#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "platform/hid/HidSystem.h"
#include "service/screen/digitizer/VirtualDigitizerPool.h"
#include "service/screen/single/ScreenObjectServices.h"

namespace KX_MT_Service {

// A frame's screen object as the screen layer holds it.
class CvScreenObject final : public IScreenObject {
public:
    CvScreenObject(std::unique_ptr<CCvScreen> screen, std::u16string path);
    ~CvScreenObject() override;

    void SetPointCallback(ScreenPointCallback callback, void* user) override;
    void SetCalibration(const Matrix4& matrix) override;
    void ApplyScreenOptions(const ScreenOptions& options) override;
    void SetDeviceInfoCallback(DeviceInfoCallback callback, void* user) override;
    bool ResetLightLevels() override;
    bool QueryOpenCapability() const override;
    void ResetDigitizer() override;

    CCvScreen& Screen() { return *screen_; }
    const std::u16string& Path() const { return path_; }
    // Makes the screen the digitizer's owner; it lets go again when the screen
    // goes first, since the digitizer may outlive it to send its closing ups.
    void TakeDigitizer(const std::shared_ptr<IDigitizerDevice>& digitizer);

private:
    std::unique_ptr<CCvScreen> screen_;
    std::u16string path_;
    std::mutex digitizerLock_;
    std::weak_ptr<IDigitizerDevice> digitizer_;
};

// The detection layer's screens and the service's digitizers, as the screen
// layer's single screens and grid use them.
class CvScreenServices final : public ScreenObjectServices {
public:
    using OptionsSource = std::function<ScreenOptions(std::int32_t appStrategy)>;
    // Sees every screen right after it opened, on the opening thread.
    using OpenedHook = std::function<void(CCvScreen& screen)>;

    CvScreenServices(platform::HidSystem& system, VirtualDigitizerPool& pool, OptionsSource options,
                     OpenedHook opened = {});

    int OpenCvScreenByPath(const std::u16string& path, std::int32_t appStrategy,
                           std::unique_ptr<IScreenObject>& screen) override;
    int OpenVirtualDigitizerForScreen(std::shared_ptr<IDigitizerDevice>& digitizer, int index) override;
    int AttachDigitizerToScreen(IScreenObject& screen, const std::shared_ptr<IDigitizerDevice>& digitizer) override;
    int OpenPhysicalDigitizerForScreen(IScreenObject* screen, std::shared_ptr<IDigitizerDevice>& digitizer) override;
    int DetachAndCloseDigitizer(std::shared_ptr<IDigitizerDevice>& digitizer) override;

    // Answer of the digitizer operations when no digitizer could be had.
    static constexpr int kDigitizerFailed = 2;

private:
    platform::HidSystem& system_;
    VirtualDigitizerPool& pool_;
    OptionsSource options_;
    OpenedHook opened_;
};

}  // namespace KX_MT_Service
