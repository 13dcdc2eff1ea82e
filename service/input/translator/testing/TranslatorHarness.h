/*
 * Builds a SysGestureTranslator for tests that is wired to a real SendInputExecutor running over
 * FakeInputPlatform, with its own mouse-position engines, thresholds and held-input table. Members
 * are initialised in declaration order, so `fake` comes before `executor` and `environment` comes
 * before the engines that take it. Config turns XML `operation` elements into a TranslatorConfig,
 * and Make passes that config and Links to SetupSysGestureTranslator. Drain then collects what the
 * executor injected since the previous drain. Records the translator posts to the hook are
 * gathered in `hooked`.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "service/gesture/vocabulary/GestureVocabulary.h"
#include "service/input/actions/InputActionParser.h"
#include "service/input/engines/AbsoluteMousePosEngine.h"
#include "service/input/engines/RelativeMousePosEngine.h"
#include "service/input/executor/testing/FakeInputPlatform.h"
#include "service/input/translator/HeldInputs.h"
#include "service/input/translator/SysGestureTranslator.h"

namespace KX_MT_Service {

// A translator wired to a real executor over fakes, with its own engines,
// thresholds and held-input table.
class TranslatorHarness {
public:
    FakeInputPlatform fake;
    SendInputExecutor executor{fake.Links()};
    HeldInputs held;
    GestureThresholds thresholds;
    MouseEngineEnvironment environment = TestEnvironment(&fake.windows);
    AbsoluteMousePosEngine absolute{environment};
    RelativeMousePosEngine relative{environment};
    ABS_RelativeMousePosEngine absRelative{environment};
    // The first two entries are the same `absolute` object, so state built up through one is seen
    // through the other.
    MousePosEngineTable table{&absolute, &absolute, &relative, &absRelative};
    AbsoluteMousePosEngine defaultEngine{environment};
    std::vector<InputRecord> hooked;
    // The defaultMousePosition lambda reads this field on every call, so a test can change it
    // after Make and the running translator sees the new value.
    int defaultSelector = 3;

    TranslatorLinks Links() {
        TranslatorLinks links;
        links.executor = &executor;
        links.held = &held;
        // The lambda captures `this`, so the harness must outlive every translator made from these
        // links.
        links.postHookInput = [this](const InputRecord& record) { hooked.push_back(record); };
        links.windows = &fake.windows;
        links.windowControl = &fake.windowControl;
        links.clock = &fake.clock;
        links.thresholds = &thresholds;
        links.engines = &table;
        links.defaultEngine = &defaultEngine;
        links.defaultMousePosition = [this] { return defaultSelector; };
        // 0..65535 to pixels of a 2048 x 2048 desktop.
        links.absoluteToPixels = [](std::int32_t& x, std::int32_t& y) {
            // Integer division truncates toward zero; for example, 32768 becomes pixel 1024 and
            // 65535 becomes 2047.
            x /= 32;
            y /= 32;
        };
        return links;
    }

    // Touch units to pixels: 32 units a pixel, no rotation.
    static MouseEngineEnvironment TestEnvironment(platform::WindowSystem* cursor) {
        MouseEngineEnvironment environment;
        environment.rotate = [](std::int32_t&, std::int32_t&) {};
        environment.toPixels = [](std::int32_t& x, std::int32_t& y) {
            x /= 32;
            y /= 32;
        };
        environment.cursor = cursor;
        return environment;
    }

    // A translator configuration from `<operation name=".." max_continuous_count="..">`
    // elements holding `input` elements.
    static TranslatorConfig Config(const std::string& operations) {
        TranslatorConfig config;
        tinyxml2::XMLDocument document;
        const std::string xml = "<translator>" + operations + "</translator>";
        EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        for (const tinyxml2::XMLElement* op = document.RootElement()->FirstChildElement("operation"); op != nullptr;
             op = op->NextSiblingElement("operation")) {
            auto entry = std::make_shared<GestureActionEntry>();
            entry->code = GestureCodeFromName(op->Attribute("name"));
            // A missing max_continuous_count attribute reads as 0.
            entry->max_continuous_count = op->IntAttribute("max_continuous_count", 0);
            for (const tinyxml2::XMLElement* input = op->FirstChildElement("input"); input != nullptr;
                 input = input->NextSiblingElement("input")) {
                InputAction action;
                // ParseInputAction is expected to return 0 on success; a failure is reported
                // together with the whole operations text.
                EXPECT_EQ(ParseInputAction(*input, action), 0) << operations;
                entry->actions.push_back(action);
            }
            config.entries.push_back(entry);
        }
        return config;
    }

    std::unique_ptr<SysGestureTranslator> Make(const std::string& operations, std::int32_t engine = 0,
                                               std::int32_t inputEngine = 0) {
        auto translator = std::make_unique<SysGestureTranslator>(Links());
        TranslatorConfig config = Config(operations);
        // Make overwrites name and both engine selectors after parsing, so the XML cannot set
        // them.
        config.name = "test";
        config.mousePosEngine = engine;
        config.inputEngine = inputEngine;
        SetupSysGestureTranslator(*translator, config);
        return translator;
    }

    static GestureRecord Gesture(const std::string& name, std::vector<double> params) {
        // The record is sized by the parameter count narrowed to 16 bits, and then its params are
        // replaced by the given vector.
        GestureRecord record(static_cast<std::uint16_t>(params.size()));
        record.code = static_cast<GestureCode>(GestureCodeFromName(name));
        record.params = std::move(params);
        return record;
    }

    // Everything the executor injected since the last call: a marker record is
    // queued behind the translator's records and awaited.
    std::vector<InputRecord> Drain() {
        const InputRecord marker = platform::MakeMouseRecord(0, 0, 0, 0, 0);
        InputRecord tagged = marker;
        // Each drain tags its marker with a fresh extra-info value, 0x5EA1 plus 1, 2, and so on,
        // so a marker left from an earlier drain cannot end this wait.
        tagged.mi.dwExtraInfo = 0x5EA1u + static_cast<std::uint32_t>(++markers_);
        executor.EnqueueRelease(tagged);
        std::vector<InputRecord> records;
        // The loop polls for at most 400 × 5 ms, about two seconds. A marker at the end of the
        // sink means every record queued before it has been injected.
        for (int i = 0; i < 400; ++i) {
            records = fake.sink.Records();
            if (!records.empty() && records.back() == tagged) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(!records.empty() && records.back() == tagged) << "the executor did not reach the marker";
        std::vector<InputRecord> fresh;
        for (std::size_t i = seen_; i < records.size(); ++i) {
            // Every mouse record whose extra info is 0x5EA1 or above counts as a marker and is
            // left out, so the result holds the translator's records plus any non-mouse records.
            if (records[i].type != platform::kInputMouse || records[i].mi.dwExtraInfo < 0x5EA1u) {
                fresh.push_back(records[i]);
            }
        }
        // `seen_` counts markers too, so the next drain starts just after this one's marker.
        seen_ = records.size();
        return fresh;
    }

private:
    int markers_ = 0;
    std::size_t seen_ = 0;
};

}  // namespace KX_MT_Service
