/*
 * Simulates the firmware of one touch frame. The constructor fills the hardware property from the
 * config: LED-geometry models report LED counts and pitch, others a fixed resolution and side
 * length. The interval limit is set by firmware. Output reports are assembled into commands, which
 * start or stop scanning, change the rate, or queue property and max-light replies. Tick is called
 * with scenario time and emits at most one frame per call, either as HID interval reports or as a
 * bulk light block. These go into queues that TakeReports and TakeBulkBlocks empty. The scan
 * schedule (scanStartMs_, nextFrame_, rate_) is shared state and is reset as a unit whenever a
 * scan starts or the rate changes.
 */
#include "commonlib/device/sim/SimulatedFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commonlib/device/FrameModels.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

namespace {

// Per-axis interval limits stored in maxPointCnt: stream firmware reports up to 32 intervals,
// older firmware 5, and Intervals drops any runs beyond them.
constexpr std::uint16_t kStreamMaxIntervals = 32;
constexpr std::uint16_t kOldMaxIntervals = 5;
// Resolution reported by frames that are not LED-geometry models; LED-geometry frames report their
// LED count instead.
constexpr std::uint16_t kResolution = 4096;
constexpr std::size_t kRevisionUnit = 13;

// LED-geometry frames report their LED pitch in micrometres in the length
// fields; the others report the side in millimetres.
std::uint16_t LengthField(std::uint16_t sizeMm, std::uint16_t leds, bool ledGeometry) {
    // With no LEDs there is no pitch, so the millimetre side is reported rather than dividing by
    // zero.
    if (!ledGeometry || leds == 0) return sizeMm;
    // Adding 0.5 before truncation rounds to nearest: 1000 mm over 300 LEDs gives 3333.33 + 0.5 =
    // 3333.83, reported as 3333.
    const double pitchUm = sizeMm * 1000.0 / leds + 0.5;
    // A pitch too large for the 16-bit field saturates at 65535.
    return pitchUm >= 65535.0 ? 65535 : static_cast<std::uint16_t>(pitchUm);
}

}  // namespace

SimulatedFrame::SimulatedFrame(const SimFrameConfig& config, std::shared_ptr<const Scenario> scenario)
    : config_(config), scenario_(std::move(scenario)), geometry_(config), rate_(config.rate) {
    const bool stream = UsesStream();
    const bool ledUnits = IsLedGeometryModel(config.firmware, 0);
    property_.axisCntX = config.axesX;
    property_.axisCntY = config.axesY;
    property_.lengthX = LengthField(config.widthMm, config.ledsX, ledUnits);
    property_.lengthY = LengthField(config.heightMm, config.ledsY, ledUnits);
    property_.ledCntX = config.ledsX;
    property_.ledCntY = config.ledsY;
    property_.maxPointCntX = stream ? kStreamMaxIntervals : kOldMaxIntervals;
    property_.maxPointCntY = property_.maxPointCntX;
    property_.resolutionX = ledUnits ? config.ledsX : kResolution;
    property_.resolutionY = ledUnits ? config.ledsY : kResolution;
    // A serial longer than sn is cut to fit, and this copy adds no terminator.
    std::memcpy(property_.sn, config.serial.data(), std::min(config.serial.size(), sizeof(property_.sn)));
    property_.offsetX = config.offsetX;
    property_.offsetY = config.offsetY;
    // Only stream firmware with LED units gets a light encoder, which makes it a bulk-interface
    // frame. For table-fill models maxLightConfirmed_ starts true, so their first scan sends light
    // frames without waiting for a confirmation.
    if (stream && ledUnits) {
        light_ = std::make_unique<LightFrameEncoder>(config, scenario_->FaultsOf(config.serial));
        maxLightConfirmed_ = IsTableFillModel(config.firmware);
    }
}

std::uint16_t SimulatedFrame::UsbVersionOf(std::uint16_t firmware) {
    return firmware < kWholeReportUsbVersion ? firmware : kWholeReportUsbVersion;
}

std::u16string SimulatedFrame::VersionString() const {
    char text[16];
    // Major and minor are the high and low bytes of the firmware word, and the third field is
    // always 00, so firmware 0x0213 gives "02.13.00".
    std::snprintf(text, sizeof(text), "%02x.%02x.%02x", config_.firmware >> 8, config_.firmware & 0xFF, 0);
    return CharsToWideString(text);
}

bool SimulatedFrame::UsesStream() const { return config_.firmware >= kStreamFirmware; }

void SimulatedFrame::OnOutputReport(const std::uint8_t* report, std::size_t length, std::uint64_t nowMs) {
    // Empty reports are dropped before report[0] is read.
    if (length == 0) return;
    // A two-byte report with ID 1 carries one byte of a longer command; OnCommand runs only when
    // the assembler says the command is complete. Any other report is taken as a whole command.
    if (report[0] == 0x01 && length == 2) {
        std::vector<std::uint8_t> command;
        if (assembler_.Add(report[1], command)) OnCommand(command, nowMs);
        return;
    }
    OnCommand(std::vector<std::uint8_t>(report, report + length), nowMs);
}

void SimulatedFrame::OnCommand(const std::vector<std::uint8_t>& command, std::uint64_t nowMs) {
    // Every command is recorded, including ones too short to act on.
    commands_.push_back(command);
    if (command.size() < 3) return;
    const std::uint8_t id = command[0];
    const std::uint8_t code = command[1];
    const std::uint8_t argument = command[2];
    if (id == 0x10 && code == 0x01) {
        // A reset pauses the scan; the frame takes it up again after the pulse.
        if (argument == 0x01) {
            // The end of the pulse restarts a scan only if one was running when the pulse began.
            scanningBeforeReset_ = scanning_;
            scanning_ = false;
        } else if (scanningBeforeReset_) {
            // The schedule is not reset here, so the next Tick skips the frames that fell due
            // during the pause.
            scanning_ = true;
            scanningBeforeReset_ = false;
        }
        return;
    }
    // All other commands use ID 0x11; any other ID is only recorded.
    if (id != 0x11) return;
    switch (code) {
        case 0xED: {
            std::vector<HidReport> reports = PropertyReports();
            pending_.insert(pending_.end(), reports.begin(), reports.end());
            // A frame without a bulk interface reports its intervals once the
            // host has taken its property.
            if (!light_ && !scanning_ && !scanningBeforeReset_) {
                // Skipped while a scan runs or a reset pulse holds one paused, so a repeated
                // property request neither restarts the schedule nor ends the pause.
                scanning_ = true;
                scanStartMs_ = nowMs;
                nextFrame_ = 0;
                // At rate 60, frame 0 is due 16 ms after now, matching dueMs(0) in Tick.
                nextFrameMs_ = nowMs + 1000 / rate_;
            }
            break;
        }
        case 0xBC:
            // The scan commands govern the light stream of the bulk interface;
            // a frame without one reports its intervals from power-on.
            if (!light_) break;
            // Argument 1 starts the light stream and any other value stops it; the schedule below
            // is reset either way.
            scanning_ = argument == 0x01;
            // Each scan start measures the light anew and offers the table
            // until the host takes it, so that a host that opens the frame
            // again (a new bulk channel) gets one.
            if (scanning_) maxLightConfirmed_ = IsTableFillModel(config_.firmware);
            // Frame numbers count from 0 again for each scan command.
            scanStartMs_ = nowMs;
            nextFrame_ = 0;
            nextFrameMs_ = nowMs + 1000 / rate_;
            break;
        case 0xBD:
            // Max-light models queue the reply {6, 0x03}; other models send nothing.
            if (IsMaxLightModel(config_.firmware, 0)) pending_.push_back({6, 0x03});
            break;
        case 0xBE:
            // Only bulk max-light frames send the table: all of its chunks, followed by {6, 0x05}.
            if (light_ && IsMaxLightModel(config_.firmware, 0)) {
                for (HidReport& chunk : light_->MaxLightChunks()) pending_.push_back(std::move(chunk));
                pending_.push_back({6, 0x05});
            }
            break;
        case 0xCF:
            // From the next Tick on, light frames replace the table in the bulk stream.
            maxLightConfirmed_ = true;
            break;
        case 0xD3:
            // The rate is 60 Hz plus 10 per argument step, so argument 4 gives 100 Hz. The
            // schedule restarts so that no frame time mixes two rates.
            rate_ = 60 + 10u * argument;
            scanStartMs_ = nowMs;
            nextFrame_ = 0;
            nextFrameMs_ = nowMs + 1000 / rate_;
            break;
        default:
            break;
    }
}

bool SimulatedFrame::ReadString(std::uint8_t index, std::u16string& text) {
    switch (index) {
        case 3:
            text = StringToWideString(config_.serial);
            // Resizing to kRevisionUnit pads a short serial with NULs or cuts a long one, so the
            // revision always sits at index 13.
            if (config_.revision) {
                // The serial's 12 units, a terminator, then the revision.
                text.resize(kRevisionUnit, u'\0');
                text.push_back(static_cast<char16_t>(*config_.revision));
            }
            return true;
        case 4:
            // Firmware below the whole-report USB version has no string 4, and the read fails.
            if (UsbVersion() < kWholeReportUsbVersion) return false;
            text = VersionString();
            return true;
        case 14: {
            // On these models, reading string 14 queues the property reports and returns an empty
            // string; on other models the read fails.
            if (!IsString14PropertyModel(config_.firmware)) return false;
            std::vector<HidReport> reports = PropertyReports();
            pending_.insert(pending_.end(), reports.begin(), reports.end());
            text.clear();
            return true;
        }
        default:
            return false;
    }
}

void SimulatedFrame::FindCues(const std::function<bool(const std::string& path)>& exists, std::uint64_t nowMs) {
    for (const SimTouch& touch : scenario_->touches) {
        // Touches of other frames are skipped, and a cue already found keeps its first time.
        if (touch.serial != config_.serial || touch.cue.empty() || cues_.count(touch.cue) != 0) continue;
        if (exists(touch.cue)) cues_.emplace(touch.cue, nowMs);
    }
}

void SimulatedFrame::Tick(std::uint64_t nowMs) {
    // Before the next frame is due, Tick returns at once, so calling it often costs little.
    if (!scanning_ || nowMs < nextFrameMs_) return;
    // The estimate elapsed * rate / 1000 can be off by one from dueMs because of integer division.
    // The loops below step back to a frame that is due, then forward to the latest one. At 60 Hz
    // and 50 ms in, the estimate is 3, but dueMs(3) = 66 > 50, so it drops to 2 (dueMs 50). Frame
    // 2 is sent and frames 0 and 1 are skipped.
    const auto dueMs = [this](std::uint64_t k) { return scanStartMs_ + (k + 1) * 1000 / rate_; };
    // The latest frame due by now; the ones before it were missed.
    std::uint64_t frame = std::max(nextFrame_, (nowMs - scanStartMs_) * rate_ / 1000);
    while (frame > nextFrame_ && dueMs(frame) > nowMs) --frame;
    while (dueMs(frame + 1) <= nowMs) ++frame;
    if (light_) {
        // The discs are taken at the frame's own due time, not at nowMs, so a late Tick still
        // describes that instant. Until the table is confirmed, the max-light block goes in place
        // of the light frame.
        const std::uint64_t ms = dueMs(frame);
        bulkPending_.push_back(maxLightConfirmed_ ? light_->LightBlock(DiscsAt(ms), frame, ms)
                                                  : light_->MaxLightBlock());
    } else {
        std::vector<HidReport> reports = FrameReports(dueMs(frame));
        pending_.insert(pending_.end(), reports.begin(), reports.end());
    }
    // NextFrameMs exposes this time so the caller can size its wait.
    nextFrame_ = frame + 1;
    nextFrameMs_ = dueMs(nextFrame_);
}

std::vector<HidReport> SimulatedFrame::TakeReports() {
    std::vector<HidReport> reports;
    // Swapping hands over the whole queue and leaves pending_ empty, so each report is taken once.
    reports.swap(pending_);
    return reports;
}

std::vector<BulkBlock> SimulatedFrame::TakeBulkBlocks() {
    std::vector<BulkBlock> blocks;
    // Hands over the bulk queue the same way as TakeReports.
    blocks.swap(bulkPending_);
    return blocks;
}

std::vector<HidReport> SimulatedFrame::PropertyReports() const {
    // Older firmware answers with a single report; stream firmware wraps one property record into
    // stream reports.
    if (!UsesStream()) return {FrameReportEncoder::OldPropertyReport(property_, config_.firmware)};
    std::vector<std::uint8_t> records;
    FrameReportEncoder::AppendPropertyRecord(records, property_);
    return FrameReportEncoder::StreamReports(records);
}

std::uint8_t SimulatedFrame::StreamAxisIndex(int axis) const {
    const bool x = geometry_.IsXAxis(axis);
    const int first = x ? 0 : config_.axesX;
    const int count = x ? config_.axesX : config_.axesY;
    const int local = axis - first;
    // The middle axis of each side gets local index 0, and with an even count the lower middle is
    // chosen. With 3 X axes, local 1 maps to 0, local 0 to 1, and local 2 stays 2. With 3 X axes,
    // Y geometry axis 4 maps to 3.
    const int centre = (count - 1) / 2;
    const int index = local == centre ? 0 : (local < centre ? local + 1 : local);
    return static_cast<std::uint8_t>(first + index);
}

std::vector<std::uint32_t> SimulatedFrame::Intervals(int axis, const std::vector<BeamRun>& runs) const {
    const bool ledUnits = IsLedGeometryModel(config_.firmware, 0);
    const bool x = geometry_.IsXAxis(axis);
    const int resolution = x ? property_.resolutionX : property_.resolutionY;
    const std::size_t maximum = x ? property_.maxPointCntX : property_.maxPointCntY;
    std::vector<std::uint32_t> intervals;
    for (const BeamRun& run : runs) {
        // Runs beyond the axis's interval limit are dropped, keeping the earliest in run order.
        if (intervals.size() == maximum) break;
        intervals.push_back(BeamGeometry::RunToInterval(run, geometry_.LedCount(axis), resolution, ledUnits));
    }
    return intervals;
}

std::vector<HidReport> SimulatedFrame::FrameReports(std::uint64_t ms) const {
    const std::vector<std::vector<BeamRun>> runs = geometry_.BlockedRuns(DiscsAt(ms));
    // Older firmware reports only geometry axes 0 and 1, together in one report.
    if (!UsesStream()) return {FrameReportEncoder::OldFrameReport(Intervals(0, runs[0]), Intervals(1, runs[1]))};
    // Records go out from the last axis number to the first, so the straight
    // axes come last.
    std::vector<int> order(runs.size());
    for (int axis = 0; axis < static_cast<int>(runs.size()); ++axis) order[axis] = axis;
    // Sorting by descending stream index produces the order described above.
    std::sort(order.begin(), order.end(), [this](int a, int b) { return StreamAxisIndex(a) > StreamAxisIndex(b); });
    std::vector<std::uint8_t> records;
    for (int axis : order) {
        FrameReportEncoder::AppendAxisRecord(records, StreamAxisIndex(axis),
                                             static_cast<std::int16_t>(geometry_.AxisOffset(axis)),
                                             Intervals(axis, runs[axis]));
    }
    return FrameReportEncoder::StreamReports(records);
}

}  // namespace KX_MT_Service
