#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/device/light/LightLayout.h"

namespace KX_MT_Service {

// One simulated touch frame of a scenario.
struct SimFrameConfig {
    std::string serial;
    std::uint16_t firmware = 0;
    std::uint16_t ledsX = 0;
    std::uint16_t ledsY = 0;
    std::uint16_t widthMm = 0;
    std::uint16_t heightMm = 0;
    std::uint16_t axesX = 1;
    std::uint16_t axesY = 1;
    std::int16_t offsetX = 0;
    std::int16_t offsetY = 0;
    std::uint32_t rate = 100;  // frames per second
    // The hardware revision, code unit 13 of HID string 3 after the serial
    // and its padding; without it the string holds the serial alone.
    std::optional<std::uint16_t> revision{};
    // When the frame is plugged in and out, in ms from the start; present
    // from the start and never gone unless given.
    std::uint64_t arriveMs = 0;
    std::optional<std::uint64_t> leaveMs{};
};

// The shape of the light frames a simulated frame sends.
LightLayout LightLayoutOf(const SimFrameConfig& frame);

// A touch moving in a straight line between `startMs` and `endMs`; positions
// in the 0..32768 touch space. A touch with a cue counts its times from the
// moment the file named by the cue is first found, so that whoever runs the
// scenario can bring it down once what it waits for has happened.
struct SimTouch {
    std::string serial;
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    std::string cue;  // an absolute path; empty: the times count from the start
    double fromX = 0;
    double fromY = 0;
    double toX = 0;
    double toY = 0;
    double diameterMm = 0;
};

// A faulty LED of a light-model frame: the beams of one side that leave it
// (emitter) or reach it (receiver) carry a fixed light level.
struct SimFault {
    std::string serial;
    bool xSide = true;
    int led = 0;
    bool emitter = true;
    std::uint8_t level = 0;  // on the byte scale; x16 for 16-bit frames
};

// When each cue file was first found, in ms from the start.
using SimCues = std::map<std::string, std::uint64_t>;

// A disc on a frame at one moment, in the touch space.
struct SimDisc {
    double x = 0;
    double y = 0;
    double diameterMm = 0;
};

struct Scenario {
    std::vector<SimFrameConfig> frames;
    std::vector<SimTouch> touches;
    std::vector<SimFault> faults;
    // Zero plays once; otherwise time runs modulo this many milliseconds.
    std::uint64_t repeatMs = 0;

    // The discs on the frame `serial` at `ms` from the start, `cues` found so far.
    std::vector<SimDisc> DiscsAt(const std::string& serial, std::uint64_t ms, const SimCues& cues = {}) const;
    std::vector<SimFault> FaultsOf(const std::string& serial) const;
};

// Parses the scenario text; on failure returns false and sets `error` to
// "line N: reason".
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);
// Reads and parses a scenario file.
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error);
// The built-in scenario: one frame of three directions a side (so two fingers
// leave no ghost touches) with two fingers drawing for ten seconds, repeating.
// Its firmware and revision are in its strings, so that every identity read
// of the panel and the tool is answered.
Scenario DemoScenario();

}  // namespace KX_MT_Service
