#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/device/light/LightLayout.h"
#include "commonlib/scenario/Scenario.h"

namespace KX_MT_Service {

using BulkBlock = std::vector<std::uint8_t>;

// The light side of a simulated light-model frame: every beam has a fixed
// unblocked light level (its max light), every LED a little ambient light, and
// a touch darkens the beams that cross it by the part of the beam it covers.
// Noise is a hash of the frame number and the sample, so runs repeat exactly.
// Model 0x07 sends its samples in its four-group layout, walked step by step
// along each axis; its steps whose beam leaves through a neighbouring side
// run where the edge-beam values of the step place them.
class LightFrameEncoder {
public:
    explicit LightFrameEncoder(const SimFrameConfig& config, std::vector<SimFault> faults = {});

    const LightLayout& Layout() const { return layout_; }
    // The models that send their intervals instead of samples.
    bool SendsIntervals() const;
    bool HasTimestamp() const;

    // Unblocked light of sample `index` (X samples first, LED by LED); a
    // faulty LED's beams have the fault's level.
    std::uint16_t MaxLight(std::size_t index) const;
    // The part of the beam of sample `index` that the discs cover, 0 to 1.
    double Coverage(std::size_t index, const std::vector<SimDisc>& discs) const;

    BulkBlock LightBlock(const std::vector<SimDisc>& discs, std::uint64_t frame, std::uint64_t ms) const;
    BulkBlock MaxLightBlock() const;
    // The table as HID answer reports {6, 6, chunk, 60 bytes}.
    std::vector<std::vector<std::uint8_t>> MaxLightChunks() const;

private:
    // A beam's centre line in millimetres, and its width (the LED pitch of its side).
    struct BeamLine {
        double ax = 0;
        double ay = 0;
        double bx = 0;
        double by = 0;
        double pitch = 1;
    };
    // The LEDs of its own side a sample's beam leaves and reaches (-1: it
    // leaves or reaches the frame off that side).
    struct BeamEnds {
        bool x = true;
        int emitter = -1;
        int receiver = -1;
    };
    // Axis (packed numbering), LED and slant of a sample.
    void Locate(std::size_t index, int& axis, int& led, int& slant, bool& x) const;
    BeamEnds EndsOf(std::size_t index) const;
    BeamLine LineOf(std::size_t index) const;
    // Model 0x07: the beam of every sample and the reference it carries.
    void LayOutModel07();
    // The ambient light sample `index` carries, from the references of the frame.
    std::uint32_t AmbientOf(std::size_t index, const std::vector<std::uint32_t>& ambient) const;
    std::vector<std::uint32_t> Intervals(const std::vector<SimDisc>& discs) const;

    SimFrameConfig config_;
    std::vector<SimFault> faults_;
    LightLayout layout_;
    std::uint8_t model_;
    std::vector<BeamLine> model07Lines_;
    std::vector<BeamEnds> model07Ends_;
    std::vector<int> model07References_;  // -1: none
};

}  // namespace KX_MT_Service
