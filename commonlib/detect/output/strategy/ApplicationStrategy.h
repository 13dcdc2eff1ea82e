#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace KX_MT_Service {

// Names the application that owns a point of the screen, in output units.
using ApplicationNameCallback = std::function<std::string(std::int32_t x, std::int32_t y)>;
// Sets the screen smoother's algorithm.
using SmoothChangeCallback = std::function<void(std::int32_t code)>;

// Picks the screen smoother's algorithm by the application under the first
// finger that comes down on an empty screen.
class ApplicationStrategy {
public:
    explicit ApplicationStrategy(SmoothChangeCallback change) : change_(std::move(change)) {}

    // `table` maps lower-case application names to algorithm codes.
    void Configure(bool on, ApplicationNameCallback nameCallback, std::map<std::string, std::int32_t> table,
                   std::int32_t defaultAlgorithm);

    // kind: 0 down, 1 move, 2 up, 5 frame end; x and y after calibration.
    void OnPoint(std::int32_t id, std::int32_t kind, float x, float y);

    std::int32_t CurrentAlgorithm() const { return current_; }
    std::size_t ActiveCount() const { return active_.size(); }

private:
    void Choose(std::int32_t algorithm);

    SmoothChangeCallback change_;
    bool on_ = false;
    ApplicationNameCallback nameCallback_;
    std::map<std::string, std::int32_t> table_;
    std::int32_t default_ = 0;
    std::set<std::int32_t> active_;
    std::string lastApplication_;
    std::int32_t current_ = 0;
};

}  // namespace KX_MT_Service
