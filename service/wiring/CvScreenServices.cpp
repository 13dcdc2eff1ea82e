/*
 * Wraps a detection screen in a screen object that also tracks, through a weak pointer guarded by
 * a mutex, the digitizer it is paired with, and builds such objects for the service.
 * CvScreenServices opens screens by path with options chosen per app strategy, then pairs them
 * with a pooled virtual digitizer or with a physical one found by the screen's device serial.
 * Pairing goes through TakeDigitizer so the digitizer learns its owner; unpairing runs from the
 * digitizer side through ResetDigitizer or from the object's destructor through ReleaseOwner.
 */
#include "service/wiring/CvScreenServices.h"

#include <utility>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "service/screen/digitizer/PhysicalDigitizerDevice.h"

namespace KX_MT_Service {

CvScreenObject::CvScreenObject(std::unique_ptr<CCvScreen> screen, std::u16string path)
    : screen_(std::move(screen)), path_(std::move(path)) {}

CvScreenObject::~CvScreenObject() {
    // The weak pointer is locked under the mutex, but ReleaseOwner runs after the lock is dropped,
    // so a call back into ResetDigitizer, which takes the same non-recursive mutex, cannot
    // deadlock.
    std::shared_ptr<IDigitizerDevice> digitizer;
    {
        std::lock_guard<std::mutex> guard(digitizerLock_);
        digitizer = digitizer_.lock();
    }
    if (digitizer) {
        digitizer->ReleaseOwner();
    }
    FreeCvScreen(screen_);
}

// Only a weak reference is kept, so the screen object never keeps the digitizer alive; digitizer
// must be non-null because it is dereferenced, and SetOwner runs outside the lock.
void CvScreenObject::TakeDigitizer(const std::shared_ptr<IDigitizerDevice>& digitizer) {
    {
        std::lock_guard<std::mutex> guard(digitizerLock_);
        digitizer_ = digitizer;
    }
    digitizer->SetOwner(this);
}

// A null callback clears the screen's callback; otherwise the wrapper drops null points and passes
// the rest by reference with the caller's user pointer.
void CvScreenObject::SetPointCallback(ScreenPointCallback callback, void* user) {
    if (callback == nullptr) {
        screen_->SetOwnerCallback({}, nullptr);
        return;
    }
    screen_->SetOwnerCallback(
        [callback](const TouchPointData* point, void* owner) {
            if (point != nullptr) {
                callback(*point, owner);
            }
        },
        user);
}

void CvScreenObject::SetCalibration(const Matrix4& matrix) {
    screen_->Output().Transform().SetCalibration(matrix);
}

void CvScreenObject::ApplyScreenOptions(const ScreenOptions& options) {
    screen_->ApplyScreenOptions(options);
}

void CvScreenObject::SetDeviceInfoCallback(DeviceInfoCallback callback, void* user) {
    screen_->SetDeviceInfoCallback(std::move(callback), user);
}

bool CvScreenObject::ResetLightLevels() {
    // A nonzero result from StartGetMaxLight counts as success.
    return screen_->StartGetMaxLight() != 0;
}

bool CvScreenObject::QueryOpenCapability() const { return screen_->QueryOpenCapability(); }

// Clears the pairing on both sides: the weak pointer is forgotten first, then the screen's
// digitizer is cleared with empty set-up calls.
void CvScreenObject::ResetDigitizer() {
    {
        std::lock_guard<std::mutex> guard(digitizerLock_);
        digitizer_.reset();
    }
    screen_->SetDigitizer(nullptr, {});
}

CvScreenServices::CvScreenServices(platform::HidSystem& system, VirtualDigitizerPool& pool, OptionsSource options,
                                   OpenedHook opened)
    : system_(system), pool_(pool), options_(std::move(options)), opened_(std::move(opened)) {}

int CvScreenServices::OpenCvScreenByPath(const std::u16string& path, std::int32_t appStrategy,
                                         std::unique_ptr<IScreenObject>& screen) {
    // Without an options source, default options are used whatever the strategy.
    ScreenOptions options = options_ ? options_(appStrategy) : ScreenOptions{};
    std::unique_ptr<CCvScreen> made;
    const int code = KX_MT_Service::OpenCvScreenByPath(system_, options, path, made);
    if (code != kScreenOk) {
        return code;
    }
    // The hook runs only on a successful open, before the screen is wrapped.
    if (opened_) {
        opened_(*made);
    }
    screen = std::make_unique<CvScreenObject>(std::move(made), path);
    return kScreenOk;
}

int CvScreenServices::OpenVirtualDigitizerForScreen(std::shared_ptr<IDigitizerDevice>& digitizer, int index) {
    // Success needs both a true result from Acquire and a non-null digitizer, giving 0; anything
    // else gives kDigitizerFailed.
    return VirtualDigitizerPool::Acquire(index, pool_, digitizer) && digitizer ? 0 : kDigitizerFailed;
}

int CvScreenServices::AttachDigitizerToScreen(IScreenObject& screen,
                                              const std::shared_ptr<IDigitizerDevice>& digitizer) {
    // Only CvScreenObject screens can be paired; other screen types or a null digitizer fail
    // without changing anything.
    auto* object = dynamic_cast<CvScreenObject*>(&screen);
    if (object == nullptr || !digitizer) {
        return kDigitizerFailed;
    }
    object->TakeDigitizer(digitizer);
    // The screen's set-up reaches the digitizer only while it is still there.
    const std::weak_ptr<IDigitizerDevice> weak = digitizer;
    DigitizerCalls calls;
    calls.setCalibration = [weak](const double* entries, int count) {
        if (auto d = weak.lock()) d->SetCalibration(entries, count);
    };
    calls.setInject = [weak](bool use, std::int32_t port) {
        if (auto d = weak.lock()) d->SetInject(use, port);
    };
    calls.setPhysicalSize = [weak](std::int32_t width, std::int32_t height) {
        if (auto d = weak.lock()) d->SetPhysicalSize(width, height);
    };
    object->Screen().SetDigitizer(digitizer, calls);
    return 0;
}

int CvScreenServices::OpenPhysicalDigitizerForScreen(IScreenObject* screen,
                                                     std::shared_ptr<IDigitizerDevice>& digitizer) {
    auto* object = dynamic_cast<CvScreenObject*>(screen);
    std::u16string serial;
    if (object == nullptr || GetDeviceSerialString(system_, serial, object->Path()) != 0) {
        return kDigitizerFailed;
    }
    auto physical = std::make_shared<PhysicalDigitizerDevice>(system_);
    const DigitizerOpenResult result = physical->OpenBySerial(serial);
    // Only Failed aborts with nothing stored; a pending open still pairs the digitizer and hands
    // it back, but returns kDigitizerPending instead of 0.
    if (result == DigitizerOpenResult::Failed) {
        return kDigitizerFailed;
    }
    object->TakeDigitizer(physical);
    object->Screen().Output().SetDigitizer(physical);
    digitizer = std::move(physical);
    return result == DigitizerOpenResult::Opened ? 0 : kDigitizerPending;
}

// A null digitizer is a no-op returning 0; otherwise the owner is released before closing, and the
// caller's pointer is reset.
int CvScreenServices::DetachAndCloseDigitizer(std::shared_ptr<IDigitizerDevice>& digitizer) {
    if (digitizer) {
        digitizer->ReleaseOwner();
        digitizer->Close();
        digitizer.reset();
    }
    return 0;
}

}  // namespace KX_MT_Service
