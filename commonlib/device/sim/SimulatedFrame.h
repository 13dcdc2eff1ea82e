#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/device/FrameRecords.h"
#include "commonlib/device/sim/BeamGeometry.h"
#include "commonlib/device/sim/CommandAssembler.h"
#include "commonlib/device/sim/FrameReportEncoder.h"
#include "commonlib/device/sim/LightFrameEncoder.h"
#include "commonlib/scenario/Scenario.h"

namespace KX_MT_Service {

// The firmware of one simulated frame, without threads: it answers commands
// and string reads and, while scanning, produces a frame of blocked-beam
// intervals at its scan rate from the touches of the scenario. Time is passed
// in by the caller, in milliseconds of the scenario.
class SimulatedFrame {
public:
    SimulatedFrame(const SimFrameConfig& config, std::shared_ptr<const Scenario> scenario);

    const SimFrameConfig& Config() const { return config_; }
    std::uint16_t UsbVersion() const { return UsbVersionOf(config_.firmware); }
    // Below 0x200 the firmware itself; from it on 0x200, with the firmware in string 4.
    static std::uint16_t UsbVersionOf(std::uint16_t firmware);
    // HID string 4: "MM.mm.bb" in hexadecimal.
    std::u16string VersionString() const;
    const HardwareProperty& Property() const { return property_; }
    bool UsesStream() const;
    bool Scanning() const { return scanning_; }
    std::uint32_t Rate() const { return rate_; }

    // An output report from the host at scenario time `nowMs`.
    void OnOutputReport(const std::uint8_t* report, std::size_t length, std::uint64_t nowMs);
    // A read of HID string `index`; models asked through string 14 answer it
    // by sending their property.
    bool ReadString(std::uint8_t index, std::u16string& text);
    // Notes at `nowMs` each cue of this frame's touches not found before for
    // which `exists` holds.
    void FindCues(const std::function<bool(const std::string& path)>& exists, std::uint64_t nowMs);
    // Produces the frame due by `nowMs`, if any; a frame that fell behind its
    // schedule skips the frames it missed, as a real scan does.
    void Tick(std::uint64_t nowMs);
    // Scenario time of the next frame; only meaningful while scanning.
    std::uint64_t NextFrameMs() const { return nextFrameMs_; }

    // The input reports produced since the last call.
    std::vector<HidReport> TakeReports();
    // Light models with a bulk interface: the bulk blocks produced since the last call.
    std::vector<BulkBlock> TakeBulkBlocks();
    bool HasBulkInterface() const { return light_ != nullptr; }
    // Every command the frame received, whole, in order.
    const std::vector<std::vector<std::uint8_t>>& Commands() const { return commands_; }

    // The reports of the frame at scenario time `ms`.
    std::vector<HidReport> FrameReports(std::uint64_t ms) const;
    std::vector<HidReport> PropertyReports() const;

private:
    void OnCommand(const std::vector<std::uint8_t>& command, std::uint64_t nowMs);
    // Stream axis number of geometry axis `axis`: the straight axis of each
    // side comes first (0 for X, the X axis count for Y).
    std::uint8_t StreamAxisIndex(int axis) const;
    std::vector<std::uint32_t> Intervals(int axis, const std::vector<BeamRun>& runs) const;

    std::vector<SimDisc> DiscsAt(std::uint64_t ms) const { return scenario_->DiscsAt(config_.serial, ms, cues_); }

    SimFrameConfig config_;
    std::shared_ptr<const Scenario> scenario_;
    SimCues cues_;
    // Set for light models: their frames go over the bulk interface.
    std::unique_ptr<LightFrameEncoder> light_;
    std::vector<BulkBlock> bulkPending_;
    // Until the host confirms the table, the frame sends it in place of light frames.
    bool maxLightConfirmed_ = false;
    bool scanningBeforeReset_ = false;
    BeamGeometry geometry_;
    HardwareProperty property_;
    CommandAssembler assembler_;
    std::vector<std::vector<std::uint8_t>> commands_;
    std::vector<HidReport> pending_;
    bool scanning_ = false;
    std::uint32_t rate_;
    // Frames are due at scanStart + (k + 1) * 1000 / rate for k = nextFrame_, ...
    std::uint64_t scanStartMs_ = 0;
    std::uint64_t nextFrame_ = 0;
    std::uint64_t nextFrameMs_ = 0;
};

}  // namespace KX_MT_Service
