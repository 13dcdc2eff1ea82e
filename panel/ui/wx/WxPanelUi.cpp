/*
 * Builds and runs the panel's windowed interface on the wx toolkit. WindowedUi starts the toolkit
 * first, then the loop, notifier, dialogs, main window and presenter, and either a tray icon or a
 * shown window. It then feeds session and display changes to the presenter. Attach must come
 * before calibration works: it links the presenter to the core and devices and creates the
 * calibration controller. The destructor tears these down in an order that keeps callbacks from
 * reaching freed objects.
 */
#include "panel/ui/wx/WxPanelUi.h"

#include <cstdlib>

#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"
#include "commonlib/wx/WxToolkit.h"
#include "panel/bus/MessageDispatcher.h"
#include "panel/calibration/CalibrationController.h"
#include "panel/calibration/DigitizerCalibrationCheck.h"
#include "panel/calibration/FrameTouchSource.h"
#include "panel/core/PanelCore.h"
#include "panel/core/PanelTrace.h"
#include "panel/device/PanelDevices.h"
#include "panel/ui/DesktopEvents.h"
#include "panel/report/WxSendReportDialog.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/ToolsPresenter.h"
#include "panel/ui/wx/WxCalibrationScreen.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "panel/ui/wx/WxSmallDialogs.h"
#include "panel/ui/wx/WxTrayIcon.h"
#include "platform/digitizer/XInputDigitizerMatrices.h"
#include "platform/display/DisplayChanges.h"
#include "platform/display/DisplayInfo.h"
#include "platform/process/ProcessControl.h"
#include "platform/session/SessionEvents.h"
#include "platform/registry/Registry.h"

namespace KX_MT_Service {
namespace {

// Returns nullopt when the system reports no primary monitor.
std::optional<int> PrimaryRotation() {
    const std::vector<platform::MonitorInfo> monitors = platform::SystemDisplayInfo().Monitors();
    const platform::MonitorInfo* primary = platform::PrimaryMonitor(monitors);
    if (primary == nullptr) return std::nullopt;
    return primary->rotation;
}

class WindowedUi final : public PanelUi {
public:
    // Members start in declaration order, so toolkit_ is up before the loop and window exist and
    // is torn down after them. digitizerCheck_ relies on digitizerMatrices_ and notifier_ being
    // declared above it.
    WindowedUi(std::unique_ptr<WxToolkit> toolkit, const PanelUiContext& context)
        : toolkit_(std::move(toolkit)),
          clock_(context.clock),
          digitizerMatrices_(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ""),
          digitizerCheck_(digitizerMatrices_, notifier_, WritePanelError),
          dialogs_(loop_, [this, folder = context.programFolder](const std::string& device) {
              // Each call builds a fresh ToolsPresenter for the named device, with the program
              // folder captured by value.
              return std::make_unique<ToolsPresenter>(platform::SystemProcessControl(), notifier_, folder, device,
                                                      WritePanelError);
          }) {
        const bool withTray = WxTrayIcon::Available();
        // The frame is held raw and freed by the Destroy call in the destructor.
        window_ = new WxMainWindow(context.title, withTray);
        notifier_.SetOwner(window_);
        dialogs_.SetParent(window_);
        const auto openAddress = [](const std::string& address) {
            OpenAddress(platform::SystemProcessControl(), address);
        };
        // The window serves as both the view and the main window, and the notifier serves as both
        // notifier and questions.
        presenter_ = std::make_unique<MainPresenter>(
            MainPresenter::Links{loop_, *window_, *window_, dialogs_, notifier_, notifier_, context.autostart,
                                 PrimaryRotation, UpdateOrientationTransform,
                                 [this] {
                                     // calibration_ is empty until Attach, so calibrate and reset
                                     // commands that come earlier do nothing.
                                     if (calibration_) calibration_->RunCalibration();
                                 },
                                 [this] {
                                     if (calibration_) calibration_->ResetCalibration();
                                 },
                                 openAddress,
                                 WritePanelTrace, WritePanelError},
            context.title);
        // The window's handlers and the tray both route commands through this one lambda into the
        // presenter.
        const auto command = [this](int id) { presenter_->OnCommand(id); };
        window_->SetHandlers(
            {command, [this] { presenter_->OnScanRateMoved(); }, openAddress, [this] { presenter_->OnWindowOpened(); }});
        if (withTray) {
            tray_ = std::make_unique<WxTrayIcon>(command);
            window_->SetTray(tray_.get());
        } else {
            // Without a tray nothing else could bring the window up, so it is shown at once. With
            // a tray it stays hidden until asked for.
            window_->Show();
        }
        // Created last so that session and display signals find the presenter already built.
        desktopEvents_ = std::make_unique<DesktopEvents>(
            loop_, *presenter_, platform::OpenLogindSessionEvents(context.title, WritePanelError, LogIgnoredSessionSignal),
            platform::OpenXRandRDisplayChanges(WritePanelError));
    }

    ~WindowedUi() override {
        // Stops desktop events first, so no signal reaches a presenter being destroyed.
        // Calibration goes before the presenter because its PointOrder callback calls into
        // presenter_.
        desktopEvents_.reset();
        calibration_.reset();
        presenter_.reset();
        // Clears the window's tray pointer before the tray is freed, so the window holds no
        // dangling pointer.
        window_->SetTray(nullptr);
        tray_.reset();
        window_->Destroy();
    }

    EventLoop& Loop() override { return loop_; }
    MainView& View() override { return *window_; }
    PresenterHooks& Hooks() override { return *presenter_; }
    platform::Notifier& Notifier() override { return notifier_; }
    void Attach(PanelCore& core, PanelDevices& devices) override {
        CompositeDeviceRegistry& composites = devices.Composites();
        presenter_->SetSendLog(MakeWxSendLog(window_, loop_, core, platform::Registry()));
        presenter_->Attach(core);
        presenter_->AttachComposites(composites);
        presenter_->AttachFrames(devices.Connector());
        // The callbacks capture this and core by reference, so core must outlive this controller.
        calibration_ = std::make_unique<CalibrationController>(
            CalibrationController::Links{
                GetMessageDispatcher(), loop_, clock_, core, *window_, platform::SystemDisplayInfo(), notifier_,
                [this] { return presenter_->PointOrder(); },
                [](const platform::ScreenRect& area, CalibrationController::KeyHandler onKey) {
                    // Each calibration opens its own full-area screen, which reports keys through
                    // onKey.
                    return std::make_unique<WxCalibrationScreen>(area, std::move(onKey));
                },
                [this, &core] { return std::make_unique<FrameTouchSource>(core.Hid(), clock_); }, WritePanelTrace,
                WritePanelError, &composites, &digitizerCheck_},
            CalibrationSetupOf(devices.Configuration()));
        presenter_->AttachCalibration(*calibration_);
    }
    void Run() override { loop_.Run(); }

private:
    std::unique_ptr<WxToolkit> toolkit_;
    platform::Clock& clock_;
    WxEventLoop loop_;
    WxNotifier notifier_;
    platform::XInputDigitizerMatrices digitizerMatrices_;
    DigitizerCalibrationCheck digitizerCheck_;
    WxMainDialogs dialogs_;
    WxMainWindow* window_ = nullptr;
    std::unique_ptr<WxTrayIcon> tray_;
    std::unique_ptr<MainPresenter> presenter_;
    std::unique_ptr<DesktopEvents> desktopEvents_;
    std::unique_ptr<CalibrationController> calibration_;
};

}  // namespace

// Returns null when the toolkit cannot start, for example with no display. Nothing else is built
// in that case.
std::unique_ptr<PanelUi> MakeWindowedUi(const PanelUiContext& context) {
    std::unique_ptr<WxToolkit> toolkit = WxToolkit::Start("panel");
    if (!toolkit) return nullptr;
    return std::make_unique<WindowedUi>(std::move(toolkit), context);
}

}  // namespace KX_MT_Service
