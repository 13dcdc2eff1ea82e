/*
 * Tests FillSettings (what "GetParam" reports), ApplySettings (what "SetParam" stores) and
 * ConfiguredLogFileLimit against configuration files written into a temporary folder. Most cases
 * write a file, load it through the host's configuration and give the host the same path. They
 * then reread the saved file with a separate tinyxml2 document, so the checks see what reached
 * disk and not the in-memory document. Hand-written byte records pin the packed layout in both
 * directions. Other cases cover the fields that ignore the file, the host length limit, the
 * sources of mouse-key simulation, refused ports and options, the shipped file's ports and
 * failures after saving. The fixture resets the host, the layer and enableTouch around each test,
 * as the facade tests do.
 */
#include "service/facade/SettingsStore.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <functional>
#include <string>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using facade_testing::FakeLayerState;
using facade_testing::MakeFakeLayer;

// A full ui_config calibration is included because ApplySettings parses the saved file again and
// fails when its ui_config calibration does not read back whole.
const char* const kUiConfig =
    "<ui_config><calibration param0=\"1\" param1=\"0\" param2=\"0\" param3=\"0\" param4=\"0\" param5=\"1\""
    " param6=\"0\" param7=\"0\" param8=\"0\" param9=\"0\" param10=\"1\" param11=\"0\" param12=\"0\""
    " param13=\"0\" param14=\"0\" param15=\"1\"/></ui_config>";

// Every test file shares the same root, gesture_tolerance and ui_config, with the sections under
// test appended last, so that only those sections differ between cases.
std::string ConfigWith(const std::string& sections) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><multitouch><gesture_tolerance/>") + kUiConfig +
           sections + "</multitouch>";
}

// The tcp server is written as "TCP" and listed first, and yet it is found as the tcp server. Of
// the two udp servers only the first is read and written. The upper-case "TRUE" still reads as
// true.
const std::string kTuio =
    "<tuio tuio_support=\"true\" flash_tuio_support=\"TRUE\">"
    "<server type=\"TCP\" host=\"0.0.0.0\" port=\"3000\"/>"
    "<server type=\"udp\" host=\"10.0.0.7\" port=\"3333\"/>"
    "<server type=\"udp\" host=\"10.0.0.8\" port=\"3334\"/>"
    "</tuio>";

// The server element has no enable_global_gesture, so that field stays as the caller set it; the
// golden records depend on this.
const std::string kFullConfig = ConfigWith(
    "<record_option log=\"true\" data=\"false\"/>" + kTuio +
    "<server input_interval=\"1\" enable_mouse_key_simulation=\"true\"><translator name=\"default\"/></server>");

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyGestureServerHost();
        InstallGestureLayer(MakeFakeLayer(state_));
        enableTouch.store(1);
        ISendInputExecutor* executor = GetSendInputExecutor();
        ASSERT_NE(executor, nullptr);
        executor->SetEnabled(true);
    }
    void TearDown() override {
        DestroyGestureServerHost();
        InstallGestureLayer({});
        enableTouch.store(1);
    }

    std::string Path() const { return dir_.str() + "config.xml"; }

    // The host is given the same path, so the saved file is the one the tests read back and the
    // path named in refusal lines.
    void LoadConfig(const std::string& text) {
        dir_.WriteFile("config.xml", text);
        ASSERT_TRUE(GetGestureServerHost().Config().Load(Path()));
        GetGestureServerHost().SetConfigPath(Path());
    }

    // Reads the saved file again, independently of the configuration object.
    const tinyxml2::XMLElement* SavedRoot() {
        // The document is cleared first so each call parses the file as it is now on disk.
        saved_.Clear();
        EXPECT_EQ(saved_.LoadFile(Path().c_str()), tinyxml2::XML_SUCCESS);
        return saved_.FirstChildElement();
    }

    // With serverIndex -1 the section itself is read; 0, 1 and 2 walk its server children in
    // document order, whatever their type. A missing element or attribute gives "<absent>" so it
    // can be compared as a string. In kFullConfig, index 1 is the first udp server.
    std::string SavedAttribute(const char* section, const char* attribute, int serverIndex = -1) {
        const tinyxml2::XMLElement* element = SavedRoot()->FirstChildElement(section);
        for (int i = 0; element != nullptr && i <= serverIndex; ++i) {
            element = i == 0 ? element->FirstChildElement("server") : element->NextSiblingElement("server");
        }
        const char* value = element != nullptr ? element->Attribute(attribute) : nullptr;
        return value != nullptr ? value : "<absent>";
    }

    std::shared_ptr<FakeLayerState> state_ = std::make_shared<FakeLayerState>();
    testing_support::TempDir dir_;
    // saved_ is kept as a member so the root returned by SavedRoot stays valid until the next call
    // clears it.
    tinyxml2::XMLDocument saved_;
};

// The names of every element of the document `text`, in document order.
std::vector<std::string> ElementNames(const std::string& text) {
    tinyxml2::XMLDocument document;
    document.Parse(text.c_str(), text.size());
    std::vector<std::string> names;
    // A std::function is needed because the lambda calls itself; the walk lists each element
    // before its children, then moves to its next sibling.
    const std::function<void(const tinyxml2::XMLElement*)> walk = [&](const tinyxml2::XMLElement* element) {
        for (; element != nullptr; element = element->NextSiblingElement()) {
            names.emplace_back(element->Name());
            walk(element->FirstChildElement());
        }
    };
    walk(document.FirstChildElement());
    return names;
}

std::string HostOf(const ServiceSettings& s) {
    std::string host;
    // "<unterminated>" keeps a host without a terminator apart from an empty one.
    return GetSettingsHost(s, host) ? host : "<unterminated>";
}

// "GetParam": the record of kFullConfig, written out by hand.
const std::vector<std::uint8_t> kGetParamGolden = {
    0x60, 0x00, 0x00, 0x00,  // 0 size 96
    0x01, 0x00, 0x00, 0x00,  // 4 log true
    0x00, 0x00, 0x00, 0x00,  // 8 data false
    0x01, 0x00, 0x00, 0x00,  // 12 tuio_support true
    '1', '0', '.', '0', '.', '0', '.', '7', 0, 0, 0, 0, 0, 0, 0, 0,  // 16 host of the first udp server
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x05, 0x0D, 0x00, 0x00,  // 48 UDP port 3333
    0x01, 0x00, 0x00, 0x00,  // 52 flash_tuio_support "TRUE"
    0xB8, 0x0B, 0x00, 0x00,  // 56 TCP port 3000
    0x00, 0x00, 0x00, 0x00,  // 60 bound_with_display always 0
    0x01, 0x00, 0x00, 0x00,  // 64 enable_self_checking always 1
    0x00, 0x00, 0x00, 0x00,  // 68 double-click optimisation 0
    0x00, 0x00, 0x00, 0x00,  // 72 writing optimisation 0
    0x01, 0x00, 0x00, 0x00,  // 76 enable_auto_scale always 1
    0x00, 0x00, 0x00, 0x00,  // 80 fps as the caller cleared it
    0x01, 0x00, 0x00, 0x00,  // 84 enable_mouse_key_simulation true
    0x01, 0x00, 0x00, 0x00,  // 88 enable_touch always 1
    0x00, 0x00, 0x00, 0x00,  // 92 enable_global_gesture absent: as the caller cleared it
};

// The record starts as a default ServiceSettings, so the golden bytes also pin what the fields
// with no source in the file are left as.
TEST_F(SettingsStoreTest, GetParamRecordMatchesGoldenBytes) {
    LoadConfig(kFullConfig);
    ServiceSettings settings;
    ASSERT_TRUE(FillSettings(settings));
    const auto packed = PackSettings(settings);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.end()), kGetParamGolden);
}

// "SetParam": a record written out by hand, applied to kFullConfig.
const std::vector<std::uint8_t> kSetParamGolden = {
    0x60, 0x00, 0x00, 0x00,  // 0 size 96
    0x00, 0x00, 0x00, 0x00,  // 4 log 0
    0x01, 0x00, 0x00, 0x00,  // 8 data 1
    0x00, 0x00, 0x00, 0x00,  // 12 tuio_support 0
    '1', '9', '2', '.', '1', '6', '8', '.', '1', '.', '2', '0', 0, 0, 0, 0,  // 16 host
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x5C, 0x11, 0x00, 0x00,  // 48 UDP port 4444
    0x05, 0x00, 0x00, 0x00,  // 52 flash_tuio_support 5 (non-zero)
    0x1C, 0x0C, 0x00, 0x00,  // 56 TCP port 3100
    0x01, 0x00, 0x00, 0x00,  // 60 bound_with_display 1 (not stored)
    0x00, 0x00, 0x00, 0x00,  // 64 enable_self_checking 0 (not stored)
    0x01, 0x00, 0x00, 0x00,  // 68 double-click optimisation 1 (not stored)
    0x01, 0x00, 0x00, 0x00,  // 72 writing optimisation 1 (not stored)
    0x00, 0x00, 0x00, 0x00,  // 76 enable_auto_scale 0 (not stored)
    0x3C, 0x00, 0x00, 0x00,  // 80 fps 60 (not stored)
    0x00, 0x00, 0x00, 0x00,  // 84 enable_mouse_key_simulation 0
    0x00, 0x00, 0x00, 0x00,  // 88 enable_touch 0
    0x01, 0x00, 0x00, 0x00,  // 92 enable_global_gesture 1
};

TEST_F(SettingsStoreTest, SetParamRecordIsWrittenIntoTheFile) {
    LoadConfig(kFullConfig);
    ServiceSettings settings;
    // The record comes from the golden bytes, so the test also checks that unpacking reads the
    // layout that packing writes.
    ASSERT_TRUE(UnpackSettings(kSetParamGolden, settings));
    ASSERT_TRUE(ApplySettings(settings));

    // Flags are stored as the words "true" and "false"; a non-zero value such as 5 is stored as
    // "true".
    EXPECT_EQ(SavedAttribute("record_option", "log"), "false");
    EXPECT_EQ(SavedAttribute("record_option", "data"), "true");
    EXPECT_EQ(SavedAttribute("tuio", "tuio_support"), "false");
    EXPECT_EQ(SavedAttribute("tuio", "flash_tuio_support"), "true");
    EXPECT_EQ(SavedAttribute("tuio", "port", 0), "3100");
    // Index 0 is the tcp server: only its port changes, and its host stays as it was.
    EXPECT_EQ(SavedAttribute("tuio", "host", 0), "0.0.0.0");
    EXPECT_EQ(SavedAttribute("tuio", "host", 1), "192.168.1.20");
    EXPECT_EQ(SavedAttribute("tuio", "port", 1), "4444");
    // Only the first udp server is written.
    EXPECT_EQ(SavedAttribute("tuio", "host", 2), "10.0.0.8");
    EXPECT_EQ(SavedAttribute("tuio", "port", 2), "3334");
    EXPECT_EQ(SavedAttribute("server", "enable_mouse_key_simulation"), "false");
    EXPECT_EQ(SavedAttribute("server", "enable_global_gesture"), "true");
    // The sections the record's other fields would belong to are not created.
    for (const char* section : {"coordinate_option", "ui_options", "device_option", "win_native_touch",
                                "digitizer_options"}) {
        // Fields such as fps and bound_with_display are not stored, and their sections are not
        // created.
        EXPECT_EQ(SavedRoot()->FirstChildElement(section), nullptr) << section;
    }

    // The gesture server reloaded its options from the file.
    EXPECT_EQ(state_->loadedSources, (std::vector<std::string>{dir_.ReadFile("config.xml")}));
    // enable_touch 0 stops points at once, and is not stored.
    EXPECT_EQ(enableTouch.load(), 0);
    // ShouldSendToDigitizer blocks points at once because ApplySettings set enableTouch to 0.
    EXPECT_FALSE(ShouldSendToDigitizer(1, 0, 5, 5, 5, 5));

    // The next fill reports what is stored, and enable_touch 1 again.
    ServiceSettings back;
    // FillSettings always reports enable_touch as 1 and copies that 1 into enableTouch, so a
    // stored 0 cannot survive a fill.
    ASSERT_TRUE(FillSettings(back));
    EXPECT_EQ(back.log, 0);
    EXPECT_EQ(back.data, 1);
    EXPECT_EQ(back.tuio_support, 0);
    EXPECT_EQ(back.flash_tuio_support, 1);
    EXPECT_EQ(HostOf(back), "192.168.1.20");
    EXPECT_EQ(back.udp_port, 4444);
    EXPECT_EQ(back.tcp_port, 3100);
    EXPECT_EQ(back.enable_mouse_key_simulation, 0);
    EXPECT_EQ(back.enable_global_gesture, 1);
    EXPECT_EQ(back.bound_with_display, 0);
    EXPECT_EQ(back.enable_auto_scale, 1);
    EXPECT_EQ(back.enable_touch, 1);
    EXPECT_EQ(enableTouch.load(), 1);
}

// With no tuio section, both TUIO flags read as 0 whatever the caller set (9 here), and the host
// is cleared. The ports, fps and enable_global_gesture keep the caller's values. A server element
// without attributes gives mouse-key simulation 1.
TEST_F(SettingsStoreTest, FillWithoutTuioSection) {
    LoadConfig(ConfigWith("<record_option log=\"false\" data=\"true\"/><server/>"));
    ServiceSettings settings;
    settings.host.fill('x');
    settings.udp_port = 1111;
    settings.tcp_port = 2222;
    settings.fps = -1;
    settings.enable_global_gesture = 1;
    settings.tuio_support = 9;
    ASSERT_TRUE(FillSettings(settings));
    EXPECT_EQ(settings.size, 96);
    EXPECT_EQ(settings.log, 0);
    EXPECT_EQ(settings.data, 1);
    EXPECT_EQ(settings.tuio_support, 0);
    EXPECT_EQ(settings.flash_tuio_support, 0);
    EXPECT_EQ(settings.host, (std::array<char, 32>{}));
    EXPECT_EQ(settings.udp_port, 1111);
    EXPECT_EQ(settings.tcp_port, 2222);
    EXPECT_EQ(settings.fps, -1);
    EXPECT_EQ(settings.enable_global_gesture, 1);
    EXPECT_EQ(settings.enable_mouse_key_simulation, 1);
}

// These fields are expected to keep their fixed values (0, 1, 0, 0, 1) although the file gives
// these sections other values. fps keeps the caller's 33.
TEST_F(SettingsStoreTest, FixedFieldsIgnoreTheUnboundSections) {
    LoadConfig(ConfigWith(
        "<server/><coordinate_option bound_with_display=\"true\"/><ui_options enable_self_checking=\"false\"/>"
        "<device_option enable_auto_scale=\"false\" fps=\"90\"/><win_native_touch enable_touch=\"false\"/>"
        "<digitizer_options><global><dbclick_optimize enable=\"true\"/><writing_optimize enable=\"true\"/>"
        "</global></digitizer_options>"));
    ServiceSettings settings;
    settings.fps = 33;
    enableTouch.store(0);
    // enableTouch was set to 0 just before, so seeing it back at 1 shows FillSettings writes the
    // record's enable_touch into it.
    ASSERT_TRUE(FillSettings(settings));
    EXPECT_EQ(settings.bound_with_display, 0);
    EXPECT_EQ(settings.enable_self_checking, 1);
    EXPECT_EQ(settings.dbclick_optimize_enable, 0);
    EXPECT_EQ(settings.writing_optimize_enable, 0);
    EXPECT_EQ(settings.enable_auto_scale, 1);
    EXPECT_EQ(settings.fps, 33);
    EXPECT_EQ(settings.enable_touch, 1);
    EXPECT_EQ(enableTouch.load(), 1);
}

TEST_F(SettingsStoreTest, HostThatCannotBeTerminatedIsNotReported) {
    struct Case {
        std::size_t length;
        bool reported;
    };
    // A 32-byte field leaves room for 31 characters and a terminator. So 31 is reported, while 32
    // and 40 come back as an empty host rather than cut.
    for (const Case c : {Case{31, true}, Case{32, false}, Case{40, false}}) {
        const std::string host(c.length, 'h');
        LoadConfig(ConfigWith("<tuio><server type=\"udp\" host=\"" + host + "\" port=\"3333\"/></tuio>"));
        ServiceSettings settings;
        ASSERT_TRUE(FillSettings(settings));
        EXPECT_EQ(HostOf(settings), c.reported ? host : "") << c.length;
        EXPECT_EQ(settings.udp_port, 3333);

        // Sending the record back keeps the stored host whole.
        ASSERT_TRUE(ApplySettings(settings)) << c.length;
        EXPECT_EQ(SavedAttribute("tuio", "host", 0), host) << c.length;
    }
}

TEST_F(SettingsStoreTest, MouseKeySimulationSources) {
    struct Case {
        const char* server;
        std::int32_t expected;
    };
    // An explicit attribute decides over any tuple, and "maybe" falls back to 1. Matching on the
    // tuple's attributes ignores case. With several tuples, the first assign of "default" decides,
    // so the later no_action tuple has no effect. An empty string leaves no server section, which
    // gives 1.
    const Case cases[] = {
        {"<server enable_mouse_key_simulation=\"false\"><translator_manager>"
         "<tuple operation=\"assign\" left=\"default\" right=\"default\"/></translator_manager></server>",
         0},
        {"<server enable_mouse_key_simulation=\"maybe\"/>", 1},
        {"<server><translator_manager><tuple operation=\"assign\" left=\"default\" right=\"no_action\"/>"
         "</translator_manager></server>",
         0},
        {"<server><translator_manager><tuple operation=\"ASSIGN\" left=\"Default\" right=\"No_Action\"/>"
         "</translator_manager></server>",
         0},
        {"<server><translator_manager><tuple operation=\"assign\" left=\"default\" right=\"default\"/>"
         "</translator_manager></server>",
         1},
        {"<server><translator_manager><tuple operation=\"assign\" left=\"paint\" right=\"no_action\"/>"
         "<tuple operation=\"assign\" left=\"default\" right=\"default\"/>"
         "<tuple operation=\"assign\" left=\"default\" right=\"no_action\"/></translator_manager></server>",
         1},
        {"<server><translator_manager/></server>", 1},
        {"<server/>", 1},
        {"", 1},
    };
    for (const Case& c : cases) {
        LoadConfig(ConfigWith(c.server));
        ServiceSettings settings;
        ASSERT_TRUE(FillSettings(settings));
        EXPECT_EQ(settings.enable_mouse_key_simulation, c.expected) << c.server;
    }
}

TEST_F(SettingsStoreTest, GlobalGestureIsReadWhenGiven) {
    struct Case {
        const char* attribute;
        std::int32_t expected;
    };
    // "on" is not read as a flag, so like a missing attribute it keeps the caller's 7; "True"
    // reads as 1.
    for (const Case& c : {Case{"enable_global_gesture=\"false\"", 0}, Case{"enable_global_gesture=\"True\"", 1},
                          Case{"enable_global_gesture=\"on\"", 7}, Case{"", 7}}) {
        LoadConfig(ConfigWith(std::string("<server ") + c.attribute + "/>"));
        ServiceSettings settings;
        settings.enable_global_gesture = 7;
        ASSERT_TRUE(FillSettings(settings));
        EXPECT_EQ(settings.enable_global_gesture, c.expected) << c.attribute;
    }
}

TEST_F(SettingsStoreTest, TheLogFileLimitIsReadInMebibytesWithTheDefaultForAnythingElse) {
    struct Case {
        const char* recordOption;
        std::uint64_t expected;
        bool valid;
    };
    const std::uint64_t fallback = ErrorLogImpl::kDefaultFileLimit;
    // Only a string of up to 7 digits is read, and its value must be at most 1048576 MiB. 1048577
    // is over that, while "-1", "lots" and "12MB" are not digit strings. Each of these gives the
    // default with valid false; 0 is accepted as no bound.
    for (const Case& c : {Case{"<record_option log=\"true\" log_limit_mb=\"3\"/>", 3u * 1024 * 1024, true},
                          Case{"<record_option log_limit_mb=\"0\"/>", 0u, true},
                          Case{"<record_option log_limit_mb=\"4096\"/>", 4096ull * 1024 * 1024, true},
                          Case{"<record_option log_limit_mb=\"1048577\"/>", fallback, false},
                          Case{"<record_option log_limit_mb=\"-1\"/>", fallback, false},
                          Case{"<record_option log_limit_mb=\"lots\"/>", fallback, false},
                          Case{"<record_option log_limit_mb=\"12MB\"/>", fallback, false},
                          Case{"<record_option log=\"true\"/>", fallback, true}, Case{"", fallback, true}}) {
        LoadConfig(ConfigWith(c.recordOption));
        // valid starts as the opposite of the expected value, so the test proves the function
        // wrote it.
        bool valid = !c.valid;
        EXPECT_EQ(ConfiguredLogFileLimit(&valid), c.expected) << c.recordOption;
        EXPECT_EQ(valid, c.valid) << c.recordOption;
    }
}

TEST_F(SettingsStoreTest, UnterminatedHostIsRefusedWhole) {
    LoadConfig(kFullConfig);
    const std::string before = dir_.ReadFile("config.xml");
    ServiceSettings settings;
    ASSERT_TRUE(FillSettings(settings));
    settings.log = 0;
    settings.enable_touch = 0;
    // A host filling all 32 bytes has no terminator. It is checked before anything is written, so
    // the earlier changes to log and enable_touch are dropped too.
    settings.host.fill('h');
    EXPECT_FALSE(ApplySettings(settings));
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
    EXPECT_EQ(enableTouch.load(), 1);
    EXPECT_TRUE(state_->loadedSources.empty());
    // Nothing was written into the document either.
    ServiceSettings again;
    ASSERT_TRUE(FillSettings(again));
    EXPECT_EQ(again.log, 1);
}

TEST_F(SettingsStoreTest, PortsOutOfRangeAreRefused) {
    struct Case {
        std::int32_t udp;
        std::int32_t tcp;
        bool accepted;
    };
    // 65535 and 0 are accepted as the edges of the range. 65536, -1 and -70000 are each refused
    // with both ports named, and the stored udp port stays 3333.
    for (const Case c : {Case{65535, 0, true}, Case{65536, 3000, false}, Case{3333, -1, false},
                         Case{-70000, 3000, false}}) {
        LoadConfig(kFullConfig);
        ServiceSettings settings;
        ASSERT_TRUE(FillSettings(settings));
        settings.udp_port = c.udp;
        settings.tcp_port = c.tcp;
        std::string why;
        EXPECT_EQ(ApplySettings(settings, &why), c.accepted) << c.udp << "," << c.tcp;
        EXPECT_EQ(why, c.accepted ? "" : FormatString("SetParam Fail: the record's TUIO port is outside 0..65535 "
                                                      "(udp %d, tcp %d); nothing is saved", c.udp, c.tcp));
        EXPECT_EQ(SavedAttribute("tuio", "port", 1), c.accepted ? std::to_string(c.udp) : "3333");
    }
    // Without a server element to write into, the port is not looked at: it
    // is refused as one the file cannot keep.
    LoadConfig(ConfigWith("<tuio tuio_support=\"false\"/><server/>"));
    ServiceSettings settings;
    ASSERT_TRUE(FillSettings(settings));
    settings.udp_port = 99999;
    std::string why;
    EXPECT_FALSE(ApplySettings(settings, &why));
    EXPECT_EQ(why, "SetParam Fail: " + Path() + " has no element to keep the TUIO port (tuio server type=\"udp\"); "
                   "nothing is saved (the shipped config.xml has each)");
    EXPECT_EQ(SavedRoot()->FirstChildElement("tuio")->FirstChildElement("server"), nullptr);
}

// No element is ever made, and no option is answered as kept that the file
// cannot hold: a record that changes an option whose element is missing is
// refused whole, saying which; the record as "GetParam" reported it is kept.
TEST_F(SettingsStoreTest, AnOptionWithoutItsElementIsRefusedAndNoElementIsMade) {
    const std::string udp = "<server type=\"udp\" host=\"10.0.0.7\" port=\"3333\"/>";
    const std::string tcp = "<server type=\"tcp\" host=\"0.0.0.0\" port=\"3000\"/>";
    const std::string recordOption = "<record_option log=\"false\" data=\"false\"/>";
    const std::string tuio = "<tuio tuio_support=\"false\" flash_tuio_support=\"false\">" + udp + tcp + "</tuio>";
    const std::string server = "<server enable_mouse_key_simulation=\"true\"/>";
    const struct {
        const char* what;
        // Each case builds the file without the element its change needs.
        std::string sections;                           // the file, without the element the option needs
        std::function<void(ServiceSettings&)> change;  // the option changed
        std::string refused;                            // as the line names it
    } cases[] = {
        {"log", tuio + server, [](ServiceSettings& s) { s.log = 1; }, "log (record_option)"},
        {"data", tuio + server, [](ServiceSettings& s) { s.data = 1; }, "data (record_option)"},
        {"TUIO", recordOption + server, [](ServiceSettings& s) { s.tuio_support = 1; }, "tuio_support (tuio)"},
        {"Flash TUIO", recordOption + server, [](ServiceSettings& s) { s.flash_tuio_support = 1; },
         "flash_tuio_support (tuio)"},
        {"host", recordOption + "<tuio>" + tcp + "</tuio>" + server,
         [](ServiceSettings& s) { SetSettingsHost(s, "10.1.1.1"); }, "the TUIO host (tuio server type=\"udp\")"},
        {"UDP port", recordOption + "<tuio>" + tcp + "</tuio>" + server, [](ServiceSettings& s) { s.udp_port = 4444; },
         "the TUIO port (tuio server type=\"udp\")"},
        {"TCP port", recordOption + "<tuio>" + udp + "</tuio>" + server, [](ServiceSettings& s) { s.tcp_port = 3100; },
         "the Flash TUIO port (tuio server type=\"tcp\")"},
        {"mouse and keys", recordOption + tuio, [](ServiceSettings& s) { s.enable_mouse_key_simulation = 0; },
         "enable_mouse_key_simulation (server)"},
        {"global gestures", recordOption + tuio, [](ServiceSettings& s) { s.enable_global_gesture = 1; },
         "enable_global_gesture (server)"},
        {"two at once", server, [](ServiceSettings& s) { s.log = s.tuio_support = 1; },
         "log (record_option), tuio_support (tuio)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadConfig(ConfigWith(c.sections));
        const std::string before = dir_.ReadFile("config.xml");
        ServiceSettings reported;
        ASSERT_TRUE(FillSettings(reported));
        ServiceSettings changed = reported;
        c.change(changed);
        // enable_touch 0 is set so the check below can show the refused record changed nothing,
        // not even the gate.
        changed.enable_touch = 0;
        std::string why;
        EXPECT_FALSE(ApplySettings(changed, &why));
        EXPECT_EQ(why, "SetParam Fail: " + Path() + " has no element to keep " + c.refused +
                           "; nothing is saved (the shipped config.xml has each)");
        EXPECT_EQ(dir_.ReadFile("config.xml"), before);
        EXPECT_EQ(enableTouch.load(), 1) << "nothing of the record is applied";
        ServiceSettings again;
        ASSERT_TRUE(FillSettings(again));
        // The document's changes were discarded, so a new fill reports exactly what was reported
        // before the refused call.
        EXPECT_EQ(PackSettings(again), PackSettings(reported)) << "the document is as it was";

        // The record as it was reported is kept: its options are all held.
        EXPECT_TRUE(ApplySettings(reported, &why)) << why;
        EXPECT_EQ(ElementNames(dir_.ReadFile("config.xml")), ElementNames(before));
    }
}

// A port the TUIO reader refuses is reported as the port of the same server
// in the shipped config.xml, so that the next save writes that one; without
// one there, as the caller left it.
TEST_F(SettingsStoreTest, ARefusedPortIsReportedAsTheShippedFilesPort) {
    // The shipped file gives the ports used when the loaded file's ports are out of range.
    dir_.WriteFile("shipped.xml", ConfigWith("<tuio><server type=\"udp\" host=\"h\" port=\"4000\"/>"
                                             "<server type=\"tcp\" host=\"h\" port=\"4001\"/></tuio>"));
    const struct {
        const char* what;
        std::string udp;
        std::string tcp;
        std::int32_t udpReported;
        std::int32_t tcpReported;
    } cases[] = {
        {"in range", "5000", "5001", 5000, 5001},
        {"above the range", "70000", "65536", 4000, 4001},
        {"negative", "-1", "-3000", 4000, 4001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.WriteFile("config.xml", ConfigWith("<tuio><server type=\"udp\" host=\"h\" port=\"" + c.udp +
                                                "\"/><server type=\"tcp\" host=\"h\" port=\"" + c.tcp +
                                                "\"/></tuio>"));
        // The configuration is loaded with both the shipped path and the file's path, so the
        // out-of-range ports can be looked up in the shipped file.
        const ConfigFileLocation location(dir_.str() + "shipped.xml", Path());
        ASSERT_TRUE(GetGestureServerHost().Config().Load(location));
        ServiceSettings settings;
        settings.udp_port = 7;
        settings.tcp_port = 8;
        ASSERT_TRUE(FillSettings(settings));
        EXPECT_EQ(settings.udp_port, c.udpReported);
        EXPECT_EQ(settings.tcp_port, c.tcpReported);
    }
    // A shipped file without the server leaves the record's port as it was.
    dir_.WriteFile("shipped.xml", ConfigWith(""));
    ServiceSettings settings;
    settings.udp_port = 7;
    settings.tcp_port = 8;
    ASSERT_TRUE(FillSettings(settings));
    EXPECT_EQ(settings.udp_port, 7);
    EXPECT_EQ(settings.tcp_port, 8);
}

TEST_F(SettingsStoreTest, FailedReloadStillSavesAndSetsEnableTouch) {
    LoadConfig(kFullConfig);
    // A failing file result makes the server's reload fail. That step comes after the save, and
    // enableTouch is set before the save, so both changes remain.
    state_->fileResult = -1;
    ServiceSettings settings;
    ASSERT_TRUE(FillSettings(settings));
    settings.data = 1;
    settings.enable_touch = 0;
    std::string why;
    EXPECT_FALSE(ApplySettings(settings, &why));
    EXPECT_EQ(why, "SetParam Fail: the options are saved, but the gesture server did not take them");
    EXPECT_EQ(SavedAttribute("record_option", "data"), "true");
    EXPECT_EQ(enableTouch.load(), 0);
}

// With no layer there is no server to reload, so the call fails only after the file has been
// saved.
TEST_F(SettingsStoreTest, WithoutGestureServerApplyFailsAfterSaving) {
    DestroyGestureServerHost();
    InstallGestureLayer({});
    LoadConfig(kFullConfig);
    ServiceSettings settings;
    ASSERT_TRUE(FillSettings(settings));
    settings.data = 1;
    EXPECT_FALSE(ApplySettings(settings));
    EXPECT_EQ(SavedAttribute("record_option", "data"), "true");
}

TEST_F(SettingsStoreTest, NothingIsSavedOverAFileThatFailedToLoad) {
    // The file is cut short, so loading fails. The fill then reports log 0, the value used when
    // the section is missing.
    dir_.WriteFile("config.xml", "<multitouch><record_option log=\"true\"");
    EXPECT_FALSE(GetGestureServerHost().Config().Load(Path()));
    GetGestureServerHost().SetConfigPath(Path());
    ServiceSettings settings;
    ASSERT_TRUE(FillSettings(settings));
    EXPECT_EQ(settings.log, 0);
    settings.enable_touch = 0;
    // With no loaded document, no option is checked against it: enableTouch takes the record's 0
    // and the save is refused, so the broken file is left as it was.
    EXPECT_FALSE(ApplySettings(settings));
    EXPECT_EQ(dir_.ReadFile("config.xml"), "<multitouch><record_option log=\"true\"");
    EXPECT_EQ(enableTouch.load(), 0);
}

}  // namespace
}  // namespace KX_MT_Service
