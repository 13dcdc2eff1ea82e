// The panel's boxes as the user meets them: through the toolkit's message
// boxes, from replies handled on the loop.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <algorithm>
#include <memory>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/FakeServiceLink.h"
#include "panel/testing/WxTestToolkit.h"
#include "platform/clock/SteadyClock.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

std::size_t ModalBoxes() {
    std::size_t count = 0;
    for (wxWindow* top : wxTopLevelWindows) {
        const auto* box = dynamic_cast<wxGenericMessageDialog*>(top);
        if (box != nullptr && box->IsModal()) ++count;
    }
    return count;
}

// A malformed or failing service answers every transform with a failure:
// fifty such replies, each handled while the first one's box is up, show
// one box, and the panel's exit ends it.
TEST(WxPanelBoxesTest, FiftyFailingTransformRepliesShowOneBoxThatTheExitEnds) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    testing_support::TempDir temp;
    platform::SteadyClock clock;
    WxEventLoop loop;
    WxNotifier boxes;
    MemoryMainView view;
    FakePresenterHooks hooks;
    FakeServiceLink service;
    testing_device::FakeFrame frame(0x0250, u"KX0001");
    platform::FakeProcessControl processes;
    AutostartEntry autostart(temp.str() + "Gestara.desktop", "/opt/korvex/panel");
    MessageDispatcher bus;
    PanelCore core({loop, clock, view, hooks, service, frame.system, processes, boxes, autostart, bus,
                    [](const std::string&) {}, [](const std::string&) {}},
                   "/opt/korvex/console", "Korvex Gestara");
    int handled = 0;
    std::size_t most = 0;
    for (int i = 0; i < 50; ++i) {
        loop.Post([&] {
            core.HandleReply(MessageBuilder("SetTrans").Int32(1).Data());
            ++handled;
            most = std::max(most, ModalBoxes());
        });
    }
    loop.Post([&] {
        most = std::max(most, ModalBoxes());
        core.Exit();
    });
    EXPECT_TRUE(testing_wx::Pump([&] { return loop.HasQuit() && boxes.OpenBoxes() == 0; }));
    EXPECT_EQ(handled, 50);
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(ModalBoxes(), 0u);
    EXPECT_TRUE(core.ServiceStopped());
}

}  // namespace
}  // namespace KX_MT_Service
