#include "platform/input/DesktopInputSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "platform/input/RecordingInputSink.h"

namespace platform {
namespace {

// Types what it is given, or refuses with a reason once `refusal` is set.
class RecordingTyper final : public CharacterTyper {
public:
    explicit RecordingTyper(std::vector<char32_t>& typed) : typed_(typed) {}
    bool Type(char32_t character, std::string& why) override {
        if (!refusal.empty()) {
            why = refusal;
            return false;
        }
        typed_.push_back(character);
        return true;
    }
    std::string refusal;

private:
    std::vector<char32_t>& typed_;
};

InputRecord Char(char16_t unit, std::uint32_t flags = 0) {
    return MakeKeyRecord(0, unit, kKeyUnicode | flags);
}

class DesktopInputSinkTest : public ::testing::Test {
protected:
    DesktopInputSinkTest() {
        auto devices = std::make_unique<RecordingInputSink>(clock_);
        devices_ = devices.get();
        auto typer = std::make_unique<RecordingTyper>(typed_);
        typer_ = typer.get();
        sink_ = std::make_unique<DesktopInputSink>(std::move(devices), std::move(typer),
                                                   [this](const std::string& line) { log_.push_back(line); });
    }

    FakeClock clock_;
    std::vector<char32_t> typed_;
    std::vector<std::string> log_;
    RecordingInputSink* devices_ = nullptr;
    RecordingTyper* typer_ = nullptr;
    std::unique_ptr<DesktopInputSink> sink_;
};

TEST_F(DesktopInputSinkTest, CharactersAreTypedAtTheirKeyDownAndKeysGoToTheDevices) {
    const struct {
        const char* name;
        std::vector<InputRecord> records;
        std::vector<char32_t> typed;
    } cases[] = {
        {"a character outside every keyboard", {Char(u'中'), Char(u'中', kKeyUp)}, {U'中'}},
        {"a Latin-1 letter", {Char(u'é'), Char(u'é', kKeyUp)}, {U'é'}},
        {"two halves make one character", {Char(0xD83D), Char(0xDE00), Char(0xDE00, kKeyUp)}, {U'\U0001F600'}},
        {"a second half alone is no character", {Char(0xDE00)}, {}},
        {"a first half followed by a whole character", {Char(0xD83D), Char(u'x')}, {U'x'}},
        {"a key-up alone types nothing", {Char(u'q', kKeyUp)}, {}},
    };
    for (const auto& c : cases) {
        typed_.clear();
        for (const InputRecord& record : c.records) sink_->SendInput(record);
        EXPECT_EQ(typed_, c.typed) << c.name;
    }
    EXPECT_EQ(devices_->Count(), 0u) << "no character reaches the keyboard device";

    const std::vector<InputRecord> keys = {MakeKeyRecord(0x41, 0x1E, 0), MakeKeyRecord(0, 0x48, kKeyScanCode | kKeyExtended),
                                           MakeMouseRecord(3, 4, 0, kMouseMove)};
    for (const InputRecord& record : keys) sink_->SendInput(record);
    EXPECT_EQ(devices_->Records(), keys);
}

TEST_F(DesktopInputSinkTest, RefusalsAreLoggedOnceForEachKind) {
    typer_->refusal = "no spare key code in the keyboard map";
    sink_->SendInput(Char(u'é'));
    sink_->SendInput(Char(u'中'));
    sink_->SendInput(MakeKeyRecord(0x41, 0x7F, kKeyScanCode));
    sink_->SendInput(MakeKeyRecord(0, 0x01, kKeyScanCode | kKeyExtended));
    // Mouse buttons, an input-method key and no key at all, pressed by virtual key.
    for (std::uint16_t vk : {0x01, 0x1F, 0x00}) {
        sink_->SendInput(MakeKeyRecord(vk, 0, 0));
        sink_->SendInput(MakeKeyRecord(vk, 0, kKeyUp));
    }
    EXPECT_EQ(devices_->Count(), 0u) << "a scan code or a virtual key that names no key is not passed on";
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "key by character U+00E9 refused: no spare key code in the keyboard map (later refusals are "
                        "not logged)",
                        "key by scan code 0x7F refused: no key has that scan code (later refusals are not logged)",
                        "key by virtual key 0x01 refused: no key has that virtual-key code (later refusals are not "
                        "logged)",
                    }));
    EXPECT_TRUE(typed_.empty());
}

TEST_F(DesktopInputSinkTest, NumLockAndControlBreakByExtendedScanCodeReachTheKeyboard) {
    const std::vector<InputRecord> keys = {MakeKeyRecord(0, 0x45, kKeyScanCode | kKeyExtended),
                                           MakeKeyRecord(0, 0x46, kKeyScanCode | kKeyExtended | kKeyUp),
                                           MakeKeyRecord(0x03, 0x46, 0)};
    for (const InputRecord& record : keys) sink_->SendInput(record);
    EXPECT_EQ(devices_->Records(), keys);
    EXPECT_TRUE(log_.empty());
}

TEST(DesktopInputSinkMakerTest, WithoutADisplayCharactersAreRefusedAndKeysStillGoOn) {
    std::vector<std::string> log;
    std::vector<std::string> said;
    auto sink = MakeDesktopInputSink(
        "/nonexistent/uinput", nullptr, [&](const std::string& line) { log.push_back(line); },
        [&](const std::string& line) { said.push_back(line); });
    ASSERT_NE(sink, nullptr);
    sink->SendInput(Char(u'é'));
    sink->SendInput(Char(u'ü'));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "key by character U+00E9 refused: no X display to type on (later refusals are not logged)");
    EXPECT_TRUE(said.empty()) << "no character reaches the devices";
    sink->SendInput(MakeKeyRecord(0x41, 0x1E, 0));
    EXPECT_EQ(said, std::vector<std::string>{"/nonexistent/uinput is not writable; synthetic input is dropped"});
}

}  // namespace
}  // namespace platform
