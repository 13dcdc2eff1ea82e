#include "service/wiring/CvScreenServices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/CUsbHid.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/detect/screen/CvScreenFactory.h"
#include "platform/digitizer/DigitizerTestSupport.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

struct CollectedRecords {
    std::mutex lock;
    std::vector<int> types;
    std::vector<IDigitizerDevice*> digitizers;

    static void Collect(const TouchPointData& record, void* user) {
        auto* self = static_cast<CollectedRecords*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->types.push_back(record.type);
        self->digitizers.push_back(record.digitizer.get());
    }
};

// The demo frame without its touches: a screen's point output belongs to its
// frame thread, and a test that sends through it itself needs that thread quiet.
Scenario StillDemoFrame() {
    Scenario scenario = DemoScenario();
    scenario.touches.clear();
    return scenario;
}

// The still demo frame and one virtual digitizer whose reports a sink records.
class CvScreenServicesTest : public ::testing::Test {
protected:
    CvScreenServicesTest()
        : frames_(StillDemoFrame()),
          sink_(std::make_shared<platform::testing_digitizer::RecordingSink>()),
          system_(frames_, {sink_}),
          pool_(system_),
          services_(system_, pool_, [](std::int32_t) { return ScreenOptions{}; }) {}

    std::u16string FramePath() {
        std::vector<DeviceListEntry> frames;
        EnumerateHidDevices(system_, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage);
        return frames.empty() ? std::u16string() : frames.front().path;
    }

    SimulatedHidSystem frames_;
    std::shared_ptr<platform::testing_digitizer::RecordingSink> sink_;
    platform::VirtualDigitizerHidSystem system_;
    VirtualDigitizerPool pool_;
    CvScreenServices services_;
};

TEST_F(CvScreenServicesTest, OpensOnlyFramesThatArePresent) {
    std::unique_ptr<IScreenObject> screen;
    EXPECT_EQ(services_.OpenCvScreenByPath(u"\\\\?\\hid#vid_7eb4&pid_8e73#none", 1, screen), kScreenAbsent);
    EXPECT_EQ(screen, nullptr);
    const std::u16string path = FramePath();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(services_.OpenCvScreenByPath(path, 1, screen), kScreenOk);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(dynamic_cast<CvScreenObject&>(*screen).Path(), path);
}

TEST_F(CvScreenServicesTest, DigitizerJoinsTheScreenRecordsAndLeavesWithItsRelease) {
    // Made first, so that it outlives the screen that calls it.
    CollectedRecords records;
    std::unique_ptr<IScreenObject> screen;
    ASSERT_EQ(services_.OpenCvScreenByPath(FramePath(), 1, screen), kScreenOk);
    CCvScreen& cv = dynamic_cast<CvScreenObject&>(*screen).Screen();
    // The frame thread sets the output up when the property arrives.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return cv.IsConfigured(); }));

    std::shared_ptr<IDigitizerDevice> digitizer;
    EXPECT_EQ(services_.OpenVirtualDigitizerForScreen(digitizer, -1), CvScreenServices::kDigitizerFailed);
    ASSERT_EQ(services_.OpenVirtualDigitizerForScreen(digitizer, 0), 0);
    ASSERT_NE(digitizer, nullptr);
    ASSERT_EQ(services_.AttachDigitizerToScreen(*screen, digitizer), 0);
    EXPECT_EQ(cv.Output().Digitizer(), digitizer);

    screen->SetPointCallback(&CollectedRecords::Collect, &records);
    cv.Output().SendFrameBegin(5);
    cv.Output().SendTouchPoint(100, 200, 10, 10, kTouchDown, 0);
    cv.Output().SendTouchPoint(0, 0, 0, 0, kFrameEnd, cv.Output().FrameCounter());
    {
        std::lock_guard<std::mutex> guard(records.lock);
        EXPECT_EQ(records.types, (std::vector<int>{kFrameBegin, kTouchDown, kFrameEnd}));
        // Each record carries the screen's digitizer.
        EXPECT_EQ(records.digitizers, (std::vector<IDigitizerDevice*>(3, digitizer.get())));
    }

    EXPECT_EQ(services_.DetachAndCloseDigitizer(digitizer), 0);
    EXPECT_EQ(digitizer, nullptr);
    // The release took the digitizer out of the screen's records.
    EXPECT_EQ(cv.Output().Digitizer(), nullptr);
}

TEST_F(CvScreenServicesTest, FrameWithoutItsOwnDigitizerInterfaceIsLookedFor) {
    std::unique_ptr<IScreenObject> screen;
    ASSERT_EQ(services_.OpenCvScreenByPath(FramePath(), 1, screen), kScreenOk);
    std::shared_ptr<IDigitizerDevice> digitizer;
    EXPECT_EQ(services_.OpenPhysicalDigitizerForScreen(nullptr, digitizer), CvScreenServices::kDigitizerFailed);
    // The demo frame offers no digitizer interface: the device keeps looking.
    EXPECT_EQ(services_.OpenPhysicalDigitizerForScreen(screen.get(), digitizer), ScreenObjectServices::kDigitizerPending);
    ASSERT_NE(digitizer, nullptr);
    EXPECT_EQ(services_.DetachAndCloseDigitizer(digitizer), 0);
}

TEST_F(CvScreenServicesTest, ScreenGoingFirstLetsGoOfItsDigitizerAndTheHookSeesEveryOpen) {
    int opened = 0;
    CvScreenServices services(system_, pool_, [](std::int32_t) { return ScreenOptions{}; }, [&opened](CCvScreen&) { ++opened; });
    std::unique_ptr<IScreenObject> screen;
    ASSERT_EQ(services.OpenCvScreenByPath(u"\\\\?\\hid#vid_7eb4&pid_8e73#none", 1, screen), kScreenAbsent);
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(services.OpenCvScreenByPath(FramePath(), 1, screen), kScreenOk);
    EXPECT_EQ(opened, 1);
    std::shared_ptr<IDigitizerDevice> digitizer;
    ASSERT_EQ(services.OpenVirtualDigitizerForScreen(digitizer, 0), 0);
    ASSERT_EQ(services.AttachDigitizerToScreen(*screen, digitizer), 0);

    // A detached frame's digitizer stays for its closing ups after the screen is gone.
    screen.reset();
    EXPECT_EQ(services.DetachAndCloseDigitizer(digitizer), 0);
    EXPECT_EQ(digitizer, nullptr);
}

}  // namespace
}  // namespace KX_MT_Service
