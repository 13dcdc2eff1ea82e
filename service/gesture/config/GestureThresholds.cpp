/*
 * Holds the process's gesture thresholds. Distances configured in millimetres are converted to
 * touch units with a scale derived from the screen's physical size, while times and plain values
 * are stored as given. Apply and SelectPhysicalSize take writeLock_ and run SetPhysicalLocked
 * before RescaleLocked, so a size change re-derives every configured distance. Readers load single
 * atomics without the lock. The delay table copies times and changes only when ResetDelays runs.
 */
#include "service/gesture/config/GestureThresholds.h"

#include <limits>

namespace KX_MT_Service {

namespace {

// These touch-unit defaults stay in force until a millimetre value is configured. RescaleLocked
// skips entries whose configured millimetres are 0, so these survive any scale change.
constexpr std::array<std::int64_t, kScaledThresholdCount> kScaledDefaults{
    0, 480, 800, 1120, 4800, 9600, 30, 1080, 1120, 2560000, 1600, 4000, 24, 240, 4020, 80, 1600, 16640, 1180, 17700};

constexpr std::array<std::int32_t, kTimeThresholdCount> kTimeDefaults{60, 0, 300, 200, 200, 1500, 2000};

constexpr std::array<double, kPlainThresholdCount> kPlainDefaults{0.034906585, 0.3, 0.5, 5, 0.75, 4, 8};

// The two area thresholds scale with the square of the scale; all others scale linearly.
bool IsArea(std::size_t index) {
    return index == static_cast<std::size_t>(ScaledThreshold::BigPointArea) ||
           index == static_cast<std::size_t>(ScaledThreshold::AreaMinDeltaPerChange);
}

// Clamps to ±INT32_MAX before truncating toward zero. For example, ClickDis 10 mm at scale 40
// gives 400, and BigPointArea 2 at scale 40 gives 40 * 40 * 2 = 3200.
std::int64_t Convert(std::size_t index, double millimetres, double scale) {
    const double value = IsArea(index) ? scale * scale * millimetres : scale * millimetres;
    constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (value >= kLimit) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -kLimit) {
        return -std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int64_t>(value);
}

// Lowers ASCII only, independent of locale. Bytes outside A-Z compare unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    // An empty prefix falls through the loop and matches every serial.
    if (prefix.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

GestureThresholds::GestureThresholds() {
    for (std::size_t i = 0; i < kScaledThresholdCount; ++i) {
        scaled_[i].store(kScaledDefaults[i]);
    }
    for (std::size_t i = 0; i < kTimeThresholdCount; ++i) {
        times_[i].store(kTimeDefaults[i]);
    }
    for (std::size_t i = 0; i < kPlainThresholdCount; ++i) {
        plain_[i].store(kPlainDefaults[i]);
    }
    // Seeded from MoveDis's default; RescaleLocked overwrites it once MoveDis is configured.
    activeMoveTolerance_.store(static_cast<std::int32_t>(kScaledDefaults[0]));
    for (auto& delay : delays_) {
        delay.store(0);
    }
    // Must follow the filling of times_, because the delays are copied from it.
    ResetDelays();
}

std::int64_t GestureThresholds::Scaled(ScaledThreshold which) const {
    return scaled_[static_cast<std::size_t>(which)].load(std::memory_order_relaxed);
}

std::int32_t GestureThresholds::Time(TimeThreshold which) const {
    return times_[static_cast<std::size_t>(which)].load(std::memory_order_relaxed);
}

double GestureThresholds::Plain(PlainThreshold which) const {
    return plain_[static_cast<std::size_t>(which)].load(std::memory_order_relaxed);
}

std::int32_t GestureThresholds::ActiveMoveTolerance() const {
    return activeMoveTolerance_.load(std::memory_order_relaxed);
}

void GestureThresholds::SetActiveMoveTolerance(std::int32_t tolerance) {
    activeMoveTolerance_.store(tolerance, std::memory_order_relaxed);
}

PhysicalSize GestureThresholds::Physical() const {
    return {physicalWidth_.load(), physicalHeight_.load()};
}

double GestureThresholds::Scale() const { return scale_.load(std::memory_order_relaxed); }

std::int32_t GestureThresholds::Delay(int code) const {
    // Codes outside the named range get 0 instead of indexing past delays_.
    return IsNamedGestureCode(code) ? delays_[static_cast<std::size_t>(code)].load(std::memory_order_relaxed) : 0;
}

void GestureThresholds::Apply(const GestureToleranceConfig& config) {
    std::lock_guard<std::mutex> lock(writeLock_);
    // Both sides must be given, since zero means absent. Negative sizes are refused later, in
    // SetPhysicalLocked.
    if (config.physical.widthMm != 0 && config.physical.heightMm != 0) {
        SetPhysicalLocked(config.physical);
    }
    // Entries merge by serial: a later read replaces a matching serial and keeps the others.
    for (const auto& [serial, size] : config.hardware) {
        hardware_[serial] = size;
    }
    // Zero means not given, so a value from an earlier read is kept.
    for (std::size_t i = 0; i < kScaledThresholdCount; ++i) {
        if (config.millimetres[i] != 0.0) {
            configuredMillimetres_[i] = config.millimetres[i];
        }
    }
    // Runs even without a size change, so newly configured millimetres are converted at the
    // current scale.
    RescaleLocked();
    for (std::size_t i = 0; i < kTimeThresholdCount; ++i) {
        // Times accept 0; only a negative value marks one as missing. Changed times reach the
        // delay table only after ResetDelays.
        if (config.times[i] >= 0) {
            times_[i].store(config.times[i]);
        }
    }
    for (std::size_t i = 0; i < kPlainThresholdCount; ++i) {
        if (config.plain[i] != 0.0) {
            plain_[i].store(config.plain[i]);
        }
    }
}

void GestureThresholds::SelectPhysicalSize(const std::string& serial, std::uint16_t& widthMm,
                                           std::uint16_t& heightMm) {
    std::lock_guard<std::mutex> lock(writeLock_);
    // hardware_ is a std::map, so prefixes are tried in lexical order: "AB" is tried before "ABC".
    // A matching entry whose size is refused is skipped, and the next one is tried.
    for (const auto& [prefix, size] : hardware_) {
        if (StartsWithIgnoreCase(serial, prefix) && SetPhysicalLocked(size)) {
            RescaleLocked();
            const PhysicalSize used = Physical();
            widthMm = static_cast<std::uint16_t>(used.widthMm);
            heightMm = static_cast<std::uint16_t>(used.heightMm);
            return;
        }
    }
    // With no usable match, the device's own size is used when both sides are non-zero. The
    // outputs stay as reported.
    if (widthMm != 0 && heightMm != 0 && SetPhysicalLocked({widthMm, heightMm})) {
        RescaleLocked();
    }
}

void GestureThresholds::ResetDelays() {
    for (auto& delay : delays_) {
        delay.store(0);
    }
    // Reads times_, so the table reflects an Apply only when it is rebuilt afterwards.
    const std::int32_t waitNext = Time(TimeThreshold::WaitNextPointTime);
    const std::int32_t dbclick = Time(TimeThreshold::DbclickInterval);
    delays_[kGesturePrimaryDown].store(Time(TimeThreshold::PrimaryDownWaitTime));
    for (GestureCode code : {kGestureDown, kGestureSecondDown, kGestureNearParallelDown, kGestureNearSlopeDown,
                             kGestureNsdDown, kGestureMultiUp}) {
        delays_[code].store(waitNext);
    }
    for (GestureCode code :
         {kGestureClick, kGestureSecondClick, kGestureNearParallelClick, kGestureNsdClick, kGestureMultiClick}) {
        delays_[code].store(dbclick);
    }
}

bool GestureThresholds::SetPhysicalLocked(PhysicalSize size) {
    // Sizes are positive millimetres; anything else would leave the scale
    // undefined or negative, so the old size stays.
    if (size.widthMm <= 0 || size.heightMm <= 0) {
        return false;
    }
    // Summed in 64 bits. The integer division truncates, so 1000 by 600 gives 65536 / 1600 = 40,
    // and the default 700 by 394 gives 59.
    const std::int64_t sum = static_cast<std::int64_t>(size.widthMm) + size.heightMm;
    physicalWidth_.store(size.widthMm);
    physicalHeight_.store(size.heightMm);
    scale_.store(static_cast<double>(65536 / sum));
    return true;
}

void GestureThresholds::RescaleLocked() {
    const double scale = Scale();
    for (std::size_t i = 0; i < kScaledThresholdCount; ++i) {
        if (configuredMillimetres_[i] == 0.0) {
            continue;
        }
        scaled_[i].store(Convert(i, configuredMillimetres_[i], scale));
        // Configuring MoveDis also replaces the active move tolerance, discarding any value set by
        // SetActiveMoveTolerance.
        if (i == static_cast<std::size_t>(ScaledThreshold::MoveDis)) {
            activeMoveTolerance_.store(static_cast<std::int32_t>(scaled_[i].load()));
        }
    }
}

GestureThresholds& GetGestureThresholds() {
    // Function-local static, built on first use with initialisation the language makes
    // thread-safe.
    static GestureThresholds thresholds;
    return thresholds;
}

double GesturePhysicalScale() { return GetGestureThresholds().Scale(); }

}  // namespace KX_MT_Service
