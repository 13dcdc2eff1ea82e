/*
 * Provides the panel's user interface for when no display answers. It pairs an event loop driven
 * by the given clock with a main view kept in memory, presenter hooks without windows and a
 * console notifier; Run hands control to that loop until it quits.
 */
#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/core/HeadlessPresenter.h"
#include "panel/core/MemoryMainView.h"
#include "panel/startup/PanelUi.h"

namespace KX_MT_Service {
namespace {

class HeadlessUi final : public PanelUi {
public:
    explicit HeadlessUi(platform::Clock& clock) : loop_(clock) {}

    EventLoop& Loop() override { return loop_; }
    MainView& View() override { return view_; }
    PresenterHooks& Hooks() override { return hooks_; }
    platform::Notifier& Notifier() override { return notifier_; }
    // There are no windows to bind to the core or the devices, so attaching does nothing.
    void Attach(PanelCore&, PanelDevices&) override {}
    void Run() override { loop_.Run(); }

private:
    HeadlessEventLoop loop_;
    MemoryMainView view_;
    HeadlessPresenter hooks_;
    platform::ConsoleNotifier notifier_;
};

}  // namespace

std::unique_ptr<PanelUi> MakeHeadlessUi(platform::Clock& clock) {
    return std::make_unique<HeadlessUi>(clock);
}

}  // namespace KX_MT_Service
