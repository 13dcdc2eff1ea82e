/*
 * Builds the plain-text records that a light-frame recorder writes: a device summary header,
 * per-LED tables of references and axis samples, and a scale-data table. It also has a
 * byte-shifted gzip writer and a test for saturated frames. Light vectors are laid out X first,
 * then Y. References hold one value per LED, with Y starting at index ledCntX. Samples hold ledCnt
 * × axisCnt values per side, with Y starting after all X samples. Every formatter returns a
 * std::string, which callers concatenate or pass to WriteMaskedText.
 */
#include "commonlib/device/record/RecordTexts.h"

#include <algorithm>
#include <cstdio>

namespace KX_MT_Service {

namespace {

// Formats one int through snprintf into a 32-byte buffer, which is large enough for any int with
// the short formats used here, and appends the result.
void Append(std::string& out, const char* format, int a) {
    char text[32];
    std::snprintf(text, sizeof(text), format, a);
    out += text;
}

// Writes one line per LED: the label, the LED index padded to three columns, its reference, then
// its `axes` samples, all separated by tabs. The reference index is referenceBase + i and the
// sample index is sampleBase + i*axes + a. An index past the end of its vector prints 0.
void LedLines(std::string& out, const char* label, int leds, int axes, std::size_t referenceBase,
              std::size_t sampleBase, const std::vector<std::int32_t>& references,
              const std::vector<std::int32_t>& samples) {
    for (int i = 0; i < leds; ++i) {
        char text[48];
        const std::size_t r = referenceBase + i;
        std::snprintf(text, sizeof(text), "%s %3d\t%d", label, i, r < references.size() ? references[r] : 0);
        out += text;
        for (int a = 0; a < axes; ++a) {
            const std::size_t s = sampleBase + static_cast<std::size_t>(i) * axes + a;
            Append(out, "\t%d", s < samples.size() ? samples[s] : 0);
        }
        out += "\n";
    }
}

}  // namespace

std::string FormatDeviceSummary(const HardwareProperty& p, const HwProbeRecord& boards, std::uint16_t usbVersion,
                                std::uint16_t firmware, std::uint16_t build) {
    char text[160];
    std::string out = "V2";
    std::snprintf(text, sizeof(text), "X:%d,Y:%d,XAxis:%d,YAxis:%d\n", p.ledCntX, p.ledCntY, p.axisCntX, p.axisCntY);
    out += text;
    // Board counts come from outside; only the 256 entries of the record exist.
    const int xBoards = std::clamp(boards.xBoards, 0, 256);
    const int yBoards = std::clamp(boards.yBoards, 0, 256);
    // The raw counts are printed even when they are out of range, so a count of 100000 is shown as
    // it is while at most 256 LED values follow it.
    std::snprintf(text, sizeof(text), "XBCnt:%d,YBCnt:%d,", boards.xBoards, boards.yBoards);
    out += text;
    // Each board's LED count is followed by a comma. X boards come before Y boards, with no
    // separator between the two lists.
    for (int i = 0; i < xBoards; ++i) Append(out, "%d,", boards.xLeds[i]);
    for (int i = 0; i < yBoards; ++i) Append(out, "%d,", boards.yLeds[i]);
    std::snprintf(text, sizeof(text), "XOff:%d,YOff:%d,Hardware:%d,Firmware:%d,Build:%d\n", p.offsetX, p.offsetY,
                  usbVersion, firmware, build);
    out += text;
    return out;
}

std::string FormatLedTables(const std::vector<std::int32_t>& references, const std::vector<std::int32_t>& samples,
                            const HardwareProperty& p) {
    std::string out;
    // Y data starts after all X data: with 2 X LEDs of 3 axes, Y LED 0 uses reference 2 and sample
    // 6.
    const std::size_t xSamples = static_cast<std::size_t>(p.ledCntX) * p.axisCntX;
    LedLines(out, "LEDX", p.ledCntX, p.axisCntX, 0, 0, references, samples);
    LedLines(out, "LEDY", p.ledCntY, p.axisCntY, p.ledCntX, xSamples, references, samples);
    out += "\n";
    return out;
}

std::string FormatScaleData(const MaxLightTable& table, const HardwareProperty& p, int width) {
    std::string out = "Scale Data\nX:\n";
    std::size_t index = 0;
    for (int i = 0; i < p.ledCntX; ++i) {
        // Entries are read with one running index, X LEDs first and then Y LEDs, one entry per
        // LED-axis pair, so the table is ordered like the samples. Each value gets a trailing
        // space.
        for (int a = 0; a < p.axisCntX; ++a) Append(out, "%d ", table.Entry(index++, width));
        out += "\n";
    }
    out += "\nY:\n";
    for (int i = 0; i < p.ledCntY; ++i) {
        for (int a = 0; a < p.axisCntY; ++a) Append(out, "%d ", table.Entry(index++, width));
        out += "\n";
    }
    out += "\n\n";
    return out;
}

void WriteMaskedText(gzFile file, const std::string& text) {
    std::string masked;
    masked.reserve(text.size());
    for (char c : text) {
        // Adds the addend modulo 256. A byte equal to 256 minus the addend would become 0; writing
        // stops there and the rest of the text is dropped.
        const char m = static_cast<char>(static_cast<std::uint8_t>(c) + kMaskedTextAddend);
        if (m == 0) break;
        masked += m;
    }
    // Nothing is written when the text is empty or when its first byte masks to 0.
    if (!masked.empty()) gzwrite(file, masked.data(), static_cast<unsigned>(masked.size()));
}

bool IsExceptionFrame(const std::vector<std::int32_t>& references, const std::vector<std::int32_t>& samples,
                      const HardwareProperty& p, std::int32_t threshold) {
    // Only the middle axis of each side is checked: with 3 axes it is axis 1, and with 1 or 2 axes
    // it is axis 0.
    const int mainX = (p.axisCntX - 1) / 2;
    const int mainY = (p.axisCntY - 1) / 2;
    const std::size_t xSamples = static_cast<std::size_t>(p.ledCntX) * p.axisCntX;
    for (int i = 0; i < p.ledCntX; ++i) {
        const std::size_t s = static_cast<std::size_t>(i) * p.axisCntX + mainX;
        // An LED whose reference or sample is missing is skipped, so empty vectors give false.
        if (static_cast<std::size_t>(i) < references.size() && s < samples.size() &&
            references[i] + samples[s] >= threshold) {
            return true;
        }
    }
    for (int i = 0; i < p.ledCntY; ++i) {
        const std::size_t r = static_cast<std::size_t>(p.ledCntX) + i;
        const std::size_t s = xSamples + static_cast<std::size_t>(i) * p.axisCntY + mainY;
        if (r < references.size() && s < samples.size() && references[r] + samples[s] >= threshold) return true;
    }
    return false;
}

}  // namespace KX_MT_Service
