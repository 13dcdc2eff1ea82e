/*
 * Checks how ParseServerOptions turns the `server` section into ServerOptions and how
 * SetDefaultMousePosition reads its text. Two recording implementations of the gesture-layer
 * interfaces let each test see which gesture groups and engine names the parser handed over, and
 * in what order. Readers bundles those recorders with a list of reported source failures, and Get
 * gives the parser a ServerOptionsReaders that points back into that Readers object. Tests that
 * check the default mouse position first set the process-wide defaultMousePosition to 0, so a
 * value left by an earlier test cannot pass for the parsed one.
 */
#include "service/config/ServerOptions.h"

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"
#include "service/config/DefaultConfigText.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// Stands in for the gesture layer: one entry per `operation`, and a record of
// the groups it was asked to read. A group marked fail="1" fails.
class RecordingGroupReader final : public GestureGroupReader {
public:
    // The group name is recorded before the fail check, so a failing group still shows in
    // `groups`; the null entries only let tests count results, one per `operation` child.
    int ParseGestureGroup(const tinyxml2::XMLElement& gesture, GestureActionList& entries) const override {
        const char* name = gesture.Attribute("name");
        groups.push_back(name ? name : "");
        if (gesture.BoolAttribute("fail")) {
            return -1;
        }
        for (auto* op = gesture.FirstChildElement("operation"); op != nullptr;
             op = op->NextSiblingElement("operation")) {
            entries.push_back(nullptr);
        }
        return 0;
    }
    // mutable because ParseGestureGroup is const in the interface yet must record each call.
    mutable std::vector<std::string> groups;
};

class RecordingEngineParser final : public EngineNameParser {
public:
    // Returns 2 only for the lower-case spelling, so a 2 in the parsed result shows the parser
    // lowered the attribute before passing it.
    std::int32_t ParseMousePosEngineName(const std::string& lowerName) const override {
        names.push_back(lowerName);
        return lowerName == "relative" ? 2 : 0;
    }
    std::int32_t ParseInputEngineName(const std::string& lowerName) const override {
        names.push_back(lowerName);
        return lowerName == "directinput" ? 2 : 0;
    }
    mutable std::vector<std::string> names;
};

struct Readers {
    RecordingGroupReader groups;
    RecordingEngineParser engines;
    std::vector<std::string> failures;
    // The lambda captures `this`, so the returned readers are only usable while this Readers
    // object lives and is not moved.
    ServerOptionsReaders Get() {
        return {&groups, &engines, [this](const std::string& name) { failures.push_back(name); }};
    }
};

TEST(ServerOptions, BuiltInText) {
    Readers readers;
    ServerOptions options;
    defaultMousePosition = 0;
    ASSERT_EQ(ParseServerOptions(options, kDefaultConfigText, readers.Get()), 0);
    EXPECT_EQ(options.inputInterval, 1);
    EXPECT_EQ(options.keySendInterval, 200);
    EXPECT_EQ(options.socketPort, 0);
    EXPECT_EQ(options.processPriority, kPriorityHigh);
    EXPECT_EQ(options.enableMouseKeySimulation, 1);
    // Both -1 here are the fields' defaults: the built-in text leaves the global gesture switch at
    // -1 and rawdata tolerance is read as 0.0.
    EXPECT_EQ(options.enableGlobalGesture, -1);
    EXPECT_EQ(options.rawdataMoveTolerance, 0.0);
    EXPECT_EQ(defaultMousePosition.load(), 3);
    EXPECT_TRUE(options.applications.empty());
    EXPECT_TRUE(options.translators.tuples.empty());
    ASSERT_EQ(options.translators.translators.size(), 1u);
    const TranslatorConfig& translator = options.translators.translators.at("default");
    // -1.0 is TranslatorConfig's default, and the built-in `default` translator ends with it.
    EXPECT_EQ(translator.moveTolerance, -1.0);
    const std::vector<std::string> groups{"common", "singlepoint", "secondpoint", "split",
                                          "rotate", "nearparallel", "multipoints"};
    EXPECT_EQ(readers.groups.groups, groups);
    // One entry per `operation` child of the seven groups, in the order listed above: 2 + 19 + 7 +
    // 4 + 4 + 8 + 8 = 52.
    EXPECT_EQ(translator.entries.size(), 2u + 19u + 7u + 4u + 4u + 8u + 8u);
}

TEST(ServerOptions, AttributeAndTranslatorRules) {
    Readers readers;
    ServerOptions options;
    defaultMousePosition = 0;
    ASSERT_EQ(ParseServerOptions(options, R"(<root><server process_priority="High" socket_port="7000"
            enable_mouse_key_simulation="FALSE" enable_global_gesture="on" default_mouse_position="Top"
            rawdata_move_tolerance="2.5" key_send_interval="-4">
        <translator name="Default" move_tolerance="1.5" mouse_pos_engine="Relative"><gesture name="a"><operation /></gesture></translator>
        <translator name="default" input_engine="DirectInput"><gesture name="b"><operation /><operation /></gesture></translator>
        <translator><gesture name="nameless" /></translator>
        <translator_manager>
            <translator name="Paint"><gesture name="c"><operation /></gesture><gesture name="d" fail="1" /><gesture name="e" /></translator>
            <tuple operation="assign" left="default" right="no_action" />
            <tuple operation="Assign" left="x" />
            <tuple left="y" right="z" />
        </translator_manager>
        <apptrans appname="MSPaint.exe" transname="Paint" appversion="6.1" />
    </server></root>)", readers.Get()), 0);
    EXPECT_EQ(options.processPriority, kPriorityHigh);
    EXPECT_EQ(options.socketPort, 7000);
    // "FALSE" is read as false (0), so the boolean reading does not depend on upper or lower case.
    EXPECT_EQ(options.enableMouseKeySimulation, 0);
    // "on" is not taken as a boolean, so the field keeps its default of -1.
    EXPECT_EQ(options.enableGlobalGesture, -1);
    EXPECT_EQ(options.rawdataMoveTolerance, 2.5);
    // -4 is not stored; the field keeps its default of 0.
    EXPECT_EQ(options.keySendInterval, 0);
    // "Top" differs in case from "top", so the position falls back to center (3), as the
    // exact-case test below shows.
    EXPECT_EQ(defaultMousePosition.load(), 3);

    const auto& table = options.translators.translators;
    // Three keys: "Default" and "default" share the lower-cased key, the nameless translator gets
    // "", and "Paint" from translator_manager becomes "paint".
    ASSERT_EQ(table.size(), 3u);
    const TranslatorConfig& merged = table.at("default");
    // The later `default` translator replaces the earlier one whole: the 1.5 tolerance and the
    // Relative engine are gone, and only its own DirectInput engine (2) and its two operations
    // remain.
    EXPECT_EQ(merged.moveTolerance, -1.0);
    EXPECT_EQ(merged.mousePosEngine, 0);
    EXPECT_EQ(merged.inputEngine, 2);
    EXPECT_EQ(merged.entries.size(), 2u);
    EXPECT_EQ(table.at("").name, "");
    EXPECT_EQ(table.at("paint").entries.size(), 1u);
    // Both engine names arrive lower-cased, and the first translator's engine was still parsed
    // although that translator was replaced afterwards.
    EXPECT_EQ(readers.engines.names, (std::vector<std::string>{"relative", "directinput"}));
    // "nameless" is absent, so a translator without a name gets no group read; "e" is absent
    // because reading stops at the failing group "d", while the entry from "c" is kept.
    EXPECT_EQ(readers.groups.groups, (std::vector<std::string>{"a", "b", "c", "d"}));

    // Only the first tuple, with a lower-case operation and both sides, reads as operation 1; the
    // other two, one with "Assign" and no right side and one with no operation, are still
    // appended, but as operation 0 with empty sides.
    const std::vector<TranslatorTuple> tuples{{1, "default", "no_action"}, {0, "", ""}, {0, "", ""}};
    EXPECT_EQ(options.translators.tuples, tuples);
    // appname and transname are lower-cased, appversion is kept as written and the missing
    // appdescription reads empty.
    const std::vector<AppTranslatorEntry> apps{{"mspaint.exe", "", "6.1", "paint"}};
    EXPECT_EQ(options.applications, apps);
}

TEST(ServerOptions, DefaultMousePositionNamesAreExactCase) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {{"top", 1}, {"first", 2}, {"center", 3}, {"last", 4}, {"Top", 3}, {"LAST", 3}, {"", 3}};
    for (const auto& c : cases) {
        defaultMousePosition = 0;
        SetDefaultMousePosition(c.text);
        EXPECT_EQ(defaultMousePosition.load(), c.expected) << c.text;
    }
}

TEST(ServerOptions, IncompleteAppEntryFailsAndKeepsEarlierEntries) {
    Readers readers;
    ServerOptions options;
    // The second entry lacks transname, so parsing returns -1 there and the third, complete entry
    // is never read.
    EXPECT_EQ(ParseServerOptions(options, R"(<r><server>
        <apptrans appname="a.exe" transname="T" appdescription="A" />
        <apptrans appname="b.exe" />
        <apptrans appname="c.exe" transname="t" />
    </server></r>)", readers.Get()), -1);
    ASSERT_EQ(options.applications.size(), 1u);
    // transname "T" is stored lower-cased as "t", while appdescription "A" keeps its case.
    EXPECT_EQ(options.applications[0], (AppTranslatorEntry{"a.exe", "A", "", "t"}));
    // An incomplete entry is not a source failure, so the failure callback is never called.
    EXPECT_TRUE(readers.failures.empty());
}

TEST(ServerOptions, SourceThatCannotBeReadIsReportedByName) {
    LogCapture log;
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", R"(<r><server socket_port="65536" input_interval="5" /></r>)");
    Readers readers;
    ServerOptions options;
    EXPECT_EQ(ParseServerOptions(options, "<unclosed", readers.Get()), -1);
    EXPECT_EQ(ParseServerOptions(options, "C:\\korvex\\config.xml", readers.Get()), -1);
    EXPECT_EQ(ParseServerOptions(options, dir.str() + "missing.xml", readers.Get()), -1);
    // Text that is not well-formed is reported whole, a backslash path by the part after its last
    // backslash, and a missing file by its file name.
    EXPECT_EQ(readers.failures, (std::vector<std::string>{"<unclosed", "config.xml", "missing.xml"}));
    // Failed sources leave the options as they were.
    EXPECT_EQ(options.inputInterval, 1);

    EXPECT_EQ(ParseServerOptions(options, dir.str() + "config.xml", readers.Get()), 0);
    EXPECT_EQ(options.inputInterval, 5);
    // 65536 is one past the largest port, so it is logged and the field keeps 0, while
    // input_interval=5 from the same element is still taken.
    EXPECT_EQ(options.socketPort, 0);
    EXPECT_TRUE(LogCapture::HasError(log.Text(), " server: socket_port=65536 is outside 0..65535, ignored\n"));
}

TEST(ServerOptions, DocumentWithoutServerSucceedsEmpty) {
    Readers readers;
    ServerOptions options;
    // A document without a `server` element returns 0 and leaves every field at its default.
    EXPECT_EQ(ParseServerOptions(options, "<r><tuio /></r>", readers.Get()), 0);
    EXPECT_TRUE(options.translators.translators.empty());
    EXPECT_EQ(options.processPriority, 0);
    // An empty ServerOptionsReaders, with no group reader, engine parser or failure callback, is
    // accepted.
    EXPECT_EQ(ParseServerOptions(options, "<r><server /></r>", ServerOptionsReaders{}), 0);
}

}  // namespace
}  // namespace KX_MT_Service
