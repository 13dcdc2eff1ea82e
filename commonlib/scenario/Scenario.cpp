/*
 * Parses a line-based scenario text into a Scenario of simulated frames, touches and LED faults,
 * and answers where touches are at a given time. ParseScenario reads one line at a time and
 * dispatches on its first word: frame, touch or fault. Each parser reads a serial and then
 * key=value fields through ReadFields, checking every value with ParseInteger, ParseReal,
 * SplitPair or OneOf. Any rule broken throws LineError, and ParseScenario turns it into a message
 * that begins with the line number. Touch and fault lines look up their frame in the partly built
 * scenario, so a frame must appear before any line that names it. LoadScenarioFile adds a size
 * cap, and DemoScenario builds a fixed looping scenario.
 */
#include "commonlib/scenario/Scenario.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "commonlib/device/FrameModels.h"
#include "commonlib/device/light/Model07Layout.h"
#include "commonlib/text/OutsideText.h"

namespace KX_MT_Service {

namespace {

// Touch coordinates range from 0 to 32768 on each axis.
constexpr double kTouchSpace = 32768.0;
constexpr std::size_t kMaxSerialLength = 12;
constexpr std::uint16_t kMaxLeds = 4095;
// 32 per side keeps a frame within the 64 axis records of the host.
constexpr std::uint16_t kMaxAxesPerSide = 32;
constexpr std::uint32_t kMaxRate = 1000;
// 1 << 20 bytes, the 1 MiB file limit.
constexpr std::size_t kMaxScenarioBytes = 1 << 20;
// A frame's arrival or departure at most a year into the simulation.
constexpr std::uint64_t kMaxEventMs = 366ULL * 24 * 3600 * 1000;

// Thrown by every parser here and caught only in ParseScenario, which adds the line number.
class LineError {
public:
    explicit LineError(std::string reason) : reason(std::move(reason)) {}
    std::string reason;
};

// Text of the file as a complaint shows it, which a terminal prints: control
// bytes escaped, cut to what a line can show.
constexpr std::size_t kShownBytes = 64;
std::string Shown(const std::string& text) { return OutsideText(text, kShownBytes); }
std::string Quoted(const std::string& text) { return "\"" + Shown(text) + "\""; }

// Parses all of `text` as an integer in `base` and checks it against low..high, both inclusive. In
// base 16 a leading 0x is dropped: "0x0240" becomes "0240", which gives 576. No sign '+' or
// whitespace is accepted. Signed parsing lets unsigned targets reject negative input through the
// range check, because their low is 0.
template <typename T>
T ParseInteger(const std::string& key, const std::string& text, int base, T low, T high) {
    std::string digits = text;
    // "0x" alone keeps its prefix and then fails as not a number, because from_chars stops after
    // the 0.
    if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value, base);
    // The whole text must be consumed, so "12a" fails even though "12" parses.
    if (digits.empty() || result.ec != std::errc() || result.ptr != end) {
        throw LineError(key + " is not a number: " + Quoted(text));
    }
    if (value < static_cast<long long>(low) || value > static_cast<long long>(high)) {
        throw LineError(key + " out of range " + std::to_string(low) + ".." + std::to_string(high) + ": " + Shown(text));
    }
    return static_cast<T>(value);
}

double ParseReal(const std::string& key, const std::string& text, double low, double high) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        throw LineError(key + " is not a number: " + Quoted(text));
    }
    // Written as a negated conjunction so that "nan", which from_chars accepts, fails the range
    // check.
    if (!(value >= low && value <= high)) {
        throw LineError(key + " out of range: " + Shown(text));
    }
    return value;
}

std::pair<std::string, std::string> SplitPair(const std::string& key, const std::string& text) {
    const auto comma = text.find(',');
    // Exactly one comma. An empty side is passed on and then fails as not a number.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        throw LineError(key + " needs two values separated by a comma: " + Quoted(text));
    }
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// The key=value fields of a line; every key of `keys` exactly once, those of
// `optional` at most once, no others.
std::map<std::string, std::string> ReadFields(std::istringstream& in, std::initializer_list<const char*> keys,
                                              std::initializer_list<const char*> optional = {}) {
    std::map<std::string, std::string> fields;
    std::string token;
    while (in >> token) {
        const auto equals = token.find('=');
        // The value is everything after the first '=', so it may hold further '=' characters.
        if (equals == std::string::npos) throw LineError("expected key=value, got " + Quoted(token));
        const std::string key = token.substr(0, equals);
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        for (const char* k : optional) known = known || key == k;
        if (!known) throw LineError("unknown key " + Quoted(key));
        if (!fields.emplace(key, token.substr(equals + 1)).second) throw LineError("key \"" + key + "\" given twice");
    }
    for (const char* k : keys) {
        if (fields.find(k) == fields.end()) throw LineError(std::string("missing ") + k + "=");
    }
    return fields;
}

std::string ReadSerial(std::istringstream& in) {
    std::string serial;
    if (!(in >> serial)) throw LineError("missing serial");
    // The demo serial KXDEMO000001 uses the full 12 characters.
    if (serial.size() > kMaxSerialLength) throw LineError("serial longer than 12 characters");
    for (char c : serial) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) throw LineError("serial may hold only letters and digits");
    }
    return serial;
}

// Only frames from earlier lines are in `scenario` yet, so a forward reference counts as unknown.
const SimFrameConfig& KnownFrame(const Scenario& scenario, const std::string& serial, const char* kind) {
    for (const SimFrameConfig& frame : scenario.frames) {
        if (frame.serial == serial) return frame;
    }
    throw LineError(std::string(kind) + " on unknown frame " + serial);
}

SimFrameConfig ParseFrame(std::istringstream& in, const Scenario& scenario) {
    SimFrameConfig frame;
    frame.serial = ReadSerial(in);
    for (const SimFrameConfig& other : scenario.frames) {
        if (other.serial == frame.serial) throw LineError("frame " + frame.serial + " given twice");
    }
    auto fields = ReadFields(in, {"firmware", "leds", "size_mm", "axes", "offset", "rate"},
                             {"arrive", "leave", "revision"});
    frame.firmware = ParseInteger<std::uint16_t>("firmware", fields["firmware"], 16, 1, 0xFFFF);
    auto [lx, ly] = SplitPair("leds", fields["leds"]);
    frame.ledsX = ParseInteger<std::uint16_t>("leds", lx, 10, 1, kMaxLeds);
    frame.ledsY = ParseInteger<std::uint16_t>("leds", ly, 10, 1, kMaxLeds);
    auto [w, h] = SplitPair("size_mm", fields["size_mm"]);
    frame.widthMm = ParseInteger<std::uint16_t>("size_mm", w, 10, 1, 0xFFFF);
    frame.heightMm = ParseInteger<std::uint16_t>("size_mm", h, 10, 1, 0xFFFF);
    auto [ax, ay] = SplitPair("axes", fields["axes"]);
    frame.axesX = ParseInteger<std::uint16_t>("axes", ax, 10, 1, kMaxAxesPerSide);
    frame.axesY = ParseInteger<std::uint16_t>("axes", ay, 10, 1, kMaxAxesPerSide);
    auto [ox, oy] = SplitPair("offset", fields["offset"]);
    frame.offsetX = ParseInteger<std::int16_t>("offset", ox, 10, -1000, 1000);
    frame.offsetY = ParseInteger<std::int16_t>("offset", oy, 10, -1000, 1000);
    frame.rate = ParseInteger<std::uint32_t>("rate", fields["rate"], 10, 1, kMaxRate);
    if (const auto revision = fields.find("revision"); revision != fields.end()) {
        frame.revision = ParseInteger<std::uint16_t>("revision", revision->second, 16, 0, 0xFFFF);
    }
    if (const auto arrive = fields.find("arrive"); arrive != fields.end()) {
        frame.arriveMs = ParseInteger<std::uint64_t>("arrive", arrive->second, 10, 0, kMaxEventMs);
    }
    if (const auto leave = fields.find("leave"); leave != fields.end()) {
        frame.leaveMs = ParseInteger<std::uint64_t>("leave", leave->second, 10, 1, kMaxEventMs);
        // leave has a minimum of 1 and must be greater than arriveMs, whether arriveMs was given
        // or left at its default.
        if (*frame.leaveMs <= frame.arriveMs) throw LineError("leave must come after arrive");
    }
    // 0x130 is hex; the message's 130 means the same value.
    if (frame.firmware < 0x130 && (frame.axesX != 1 || frame.axesY != 1)) {
        throw LineError("firmware below 130 reports one axis per side: axes=1,1");
    }
    // The outermost slanted axis must still have beams.
    const auto outermost = [](int axes, int step) { return (axes / 2) * (step < 0 ? -step : step); };
    if (outermost(frame.axesX, frame.offsetX) >= frame.ledsX || outermost(frame.axesY, frame.offsetY) >= frame.ledsY) {
        throw LineError("offset too large for the LED count");
    }
    // Model 0x07 frames must also pass that model's own edge-beam check on the derived layout.
    if (ModelOf(frame.firmware) == 0x07) {
        if (!Model07EdgeBeamsFit(LightLayoutOf(frame))) throw LineError("model 0x07: offset too large for its edge beams");
    }
    return frame;
}

SimTouch ParseTouch(std::istringstream& in, const Scenario& scenario) {
    SimTouch touch;
    touch.serial = ReadSerial(in);
    KnownFrame(scenario, touch.serial, "touch");
    auto fields = ReadFields(in, {"start", "end", "from", "to", "diameter_mm"}, {"after"});
    // Both times go up to 2^40 ms, and end must be strictly after start.
    touch.startMs = ParseInteger<std::uint64_t>("start", fields["start"], 10, 0, 1ull << 40);
    touch.endMs = ParseInteger<std::uint64_t>("end", fields["end"], 10, 0, 1ull << 40);
    if (touch.endMs <= touch.startMs) throw LineError("end must be after start");
    if (const auto after = fields.find("after"); after != fields.end()) {
        // The cue must be an absolute path. DiscsAt then measures this touch's times from the
        // moment that cue was reached.
        if (after->second.empty() || after->second[0] != '/') {
            throw LineError("after is not an absolute path: " + Quoted(after->second));
        }
        touch.cue = after->second;
    }
    auto [fx, fy] = SplitPair("from", fields["from"]);
    auto [tx, ty] = SplitPair("to", fields["to"]);
    touch.fromX = ParseReal("from", fx, 0, kTouchSpace);
    touch.fromY = ParseReal("from", fy, 0, kTouchSpace);
    touch.toX = ParseReal("to", tx, 0, kTouchSpace);
    touch.toY = ParseReal("to", ty, 0, kTouchSpace);
    touch.diameterMm = ParseReal("diameter_mm", fields["diameter_mm"], 0.1, 1000);
    return touch;
}

// Returns `value` when it matches a choice. Otherwise the message lists the choices joined by '|',
// for example "side must be x|y".
std::string OneOf(const std::string& key, const std::string& value, std::initializer_list<const char*> choices) {
    std::string list;
    for (const char* choice : choices) {
        if (value == choice) return value;
        list += list.empty() ? choice : std::string("|") + choice;
    }
    throw LineError(key + " must be " + list + ": " + Quoted(value));
}

SimFault ParseFault(std::istringstream& in, const Scenario& scenario) {
    SimFault fault;
    fault.serial = ReadSerial(in);
    const SimFrameConfig& frame = KnownFrame(scenario, fault.serial, "fault");
    // Faults need a frame at firmware 0x130 or later whose model passes the LED geometry check.
    if (frame.firmware < 0x130 || !IsLedGeometryModel(frame.firmware, 0)) {
        throw LineError("fault on frame " + fault.serial + ", which sends no light frames");
    }
    auto fields = ReadFields(in, {"side", "led", "end", "level"});
    fault.xSide = OneOf("side", fields["side"], {"x", "y"}) == "x";
    const int leds = fault.xSide ? frame.ledsX : frame.ledsY;
    // The LED index is checked against the count on the chosen side, 0 to leds-1.
    fault.led = ParseInteger<int>("led", fields["led"], 10, 0, leds - 1);
    fault.emitter = OneOf("end", fields["end"], {"emitter", "receiver"}) == "emitter";
    fault.level = ParseInteger<std::uint8_t>("level", fields["level"], 10, 0, 255);
    return fault;
}

}  // namespace

LightLayout LightLayoutOf(const SimFrameConfig& frame) {
    LightLayout layout;
    layout.ledsX = frame.ledsX;
    layout.ledsY = frame.ledsY;
    layout.axesX = frame.axesX;
    layout.axesY = frame.axesY;
    layout.offsetX = frame.offsetX;
    layout.offsetY = frame.offsetY;
    // Model 0x16 frames get width 2; every other model gets 1.
    layout.width = ModelOf(frame.firmware) == 0x16 ? 2 : 1;
    return layout;
}

std::vector<SimFault> Scenario::FaultsOf(const std::string& serial) const {
    std::vector<SimFault> found;
    for (const SimFault& fault : faults) {
        if (fault.serial == serial) found.push_back(fault);
    }
    return found;
}

std::vector<SimDisc> Scenario::DiscsAt(const std::string& serial, std::uint64_t ms, const SimCues& cues) const {
    // A nonzero repeatMs makes the timeline loop: with 10000, time 12500 is read as 2500.
    if (repeatMs != 0) ms %= repeatMs;
    std::vector<SimDisc> discs;
    for (const SimTouch& touch : touches) {
        if (touch.serial != serial) continue;
        std::uint64_t at = ms;
        if (!touch.cue.empty()) {
            const auto found = cues.find(touch.cue);
            // A cued touch stays hidden until its cue appears in `cues` and the time has reached
            // it.
            if (found == cues.end() || ms < found->second) continue;
            at = ms - found->second;
        }
        if (at < touch.startMs || at >= touch.endMs) continue;
        // f runs from 0 up to, but not including, 1 across [start, end). The demo's first touch at
        // 2500 ms gives f=0.25, so x=4000+24000*0.25=10000 and y=8000+4000*0.25=9000.
        const double f = static_cast<double>(at - touch.startMs) / static_cast<double>(touch.endMs - touch.startMs);
        discs.push_back({touch.fromX + (touch.toX - touch.fromX) * f, touch.fromY + (touch.toY - touch.fromY) * f,
                         touch.diameterMm});
    }
    return discs;
}

bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    Scenario scenario;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    try {
        while (std::getline(lines, line)) {
            ++number;
            const auto hash = line.find('#');
            // '#' starts a comment anywhere on a line, inside a value too.
            if (hash != std::string::npos) line.erase(hash);
            std::istringstream in(line);
            std::string kind;
            // Blank and comment-only lines still count toward the line number but are skipped.
            if (!(in >> kind)) continue;
            if (kind == "frame") {
                scenario.frames.push_back(ParseFrame(in, scenario));
            } else if (kind == "touch") {
                scenario.touches.push_back(ParseTouch(in, scenario));
            } else if (kind == "fault") {
                scenario.faults.push_back(ParseFault(in, scenario));
            } else {
                throw LineError("unknown line kind " + Quoted(kind));
            }
        }
    } catch (const LineError& e) {
        // The first bad line stops parsing. `out` is left untouched, because only the local
        // scenario was filled.
        error = "line " + std::to_string(number) + ": " + e.reason;
        return false;
    }
    if (scenario.frames.empty()) {
        error = "the scenario has no frame line";
        return false;
    }
    // Replaces `out` only when every line parsed and at least one frame exists.
    out = std::move(scenario);
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + OutsideText(path);
        return false;
    }
    // Reading one byte past the limit tells a file of exactly 1 MiB, which is allowed, from a
    // larger one.
    std::string text(kMaxScenarioBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxScenarioBytes) {
        error = OutsideText(path) + " is larger than 1 MiB";
        return false;
    }
    return ParseScenario(text, out, error);
}

Scenario DemoScenario() {
    static const char* const kText =
        "frame KXDEMO000001 firmware=0x0240 revision=0x0210 leds=192,108 size_mm=1040,585 axes=3,3 offset=8,8 "
        "rate=100\n"
        "touch KXDEMO000001 start=0 end=10000 from=4000,8000 to=28000,12000 diameter_mm=10\n"
        "touch KXDEMO000001 start=500 end=9500 from=28000,26000 to=6000,20000 diameter_mm=12\n";
    Scenario scenario;
    std::string error;
    ParseScenario(kText, scenario, error);
    // Set after parsing, so the scenario loops every 10000 ms, the length of its first touch.
    scenario.repeatMs = 10000;
    return scenario;
}

}  // namespace KX_MT_Service
