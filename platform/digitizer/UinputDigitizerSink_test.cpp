/*
 * Drives the sink with a recording writer. One test checks that the writer is made once and gets
 * the encoder's stream, that an open lifts leftover contacts and that destruction lifts the rest.
 * The other checks the failure while the factory yields nothing.
 */
#include "platform/digitizer/UinputDigitizerSink.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "platform/digitizer/DigitizerTestSupport.h"

namespace platform {
namespace {

using namespace testing_digitizer;

TEST(UinputDigitizerSink, CreatesTheDeviceOnceAndWritesTheEncodedStream) {
    std::vector<InputEventRecord> written;
    int created = 0;
    {
        UinputDigitizerSink sink([&] {
            ++created;
            return std::make_unique<RecordingWriter>(written);
        });
        EXPECT_TRUE(sink.OnFeatureReport(OpenReport()));
        // The first open has nothing down, so nothing is written, though the writer now exists.
        EXPECT_TRUE(written.empty());
        EXPECT_TRUE(sink.OnFeatureReport(ContactReport({{ContactStatus::Touching, 1, 5, 6, 7, 8}})));
        // A second encoder fed the same contacts predicts the sink's output.
        MultitouchEncoder reference;
        EXPECT_EQ(written, reference.Encode({{ContactStatus::Touching, 1, 5, 6, 7, 8}}));

        // A fresh open lifts what the previous user left down.
        written.clear();
        EXPECT_TRUE(sink.OnFeatureReport(OpenReport()));
        EXPECT_EQ(written, reference.ReleaseAll());

        // This report is expected to be refused.
        EXPECT_FALSE(sink.OnFeatureReport(Report(64, 0)));
        EXPECT_TRUE(sink.OnFeatureReport(ContactReport({{ContactStatus::Touching, 2, 5, 6, 7, 8}})));
        written.clear();
    }
    // All reports shared one writer. Contact 2 took slot 0, which is still current, so the final
    // lift below has no slot event.
    EXPECT_EQ(created, 1);
    // Going away lifts the contact still down.
    EXPECT_EQ(written, (std::vector<InputEventRecord>{
                           {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST(UinputDigitizerSink, FailsWhileTheDeviceCannotBeMade) {
    bool available = false;
    std::vector<InputEventRecord> written;
    UinputDigitizerSink sink([&]() -> std::unique_ptr<InputEventWriter> {
        if (!available) return nullptr;
        return std::make_unique<RecordingWriter>(written);
    });
    // Without a device the open fails before it reaches the encoder.
    EXPECT_FALSE(sink.OnFeatureReport(OpenReport()));
    available = true;
    // Once the factory succeeds, the next report makes the device and writes to it.
    EXPECT_TRUE(sink.OnFeatureReport(ContactReport({{ContactStatus::Touching, 1, 5, 6, 7, 8}})));
    EXPECT_FALSE(written.empty());
}

}  // namespace
}  // namespace platform
