#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service::core_testing {

// Records what the service gives a digitizer.
class RecordingDigitizer final : public IDigitizerDevice {
public:
    struct Touch {
        int id;
        int type;
        int x;
        int y;
        int width;
        int height;
        bool operator==(const Touch&) const = default;
    };

    void SetPhysicalSize(std::int32_t width, std::int32_t height) override {
        std::lock_guard<std::mutex> guard(lock_);
        sizes_.push_back({width, height});
    }
    void SetOptions(const DigitizerOptions& options) override {
        std::lock_guard<std::mutex> guard(lock_);
        options_.push_back(options);
    }
    void SetCalibration(const double*, int) override {}
    void SetInject(bool, std::int32_t) override {}
    // Always returns true, so the service never sees a touch rejected.
    bool OnTouch(int id, int type, int x, int y, int width, int height) override {
        std::lock_guard<std::mutex> guard(lock_);
        touches_.push_back({id, type, x, y, width, height});
        // Logged here as well as in touches_, so a test can check where touches fall between hold
        // and release.
        calls_.push_back("touch");
        return true;
    }
    void HoldSends() override {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back("hold");
    }
    void ReleaseSends() override {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back("release");
    }
    void SetOwner(IDigitizerOwner*) override {}
    void ReleaseOwner() override {}
    void Close() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++closeCount_;
    }

    // A copy taken under the lock, so a test can inspect it while touches keep arriving.
    std::vector<Touch> Touches() const {
        std::lock_guard<std::mutex> guard(lock_);
        return touches_;
    }
    // "touch", "hold" and "release", in the order they came.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    std::vector<std::pair<int, int>> Sizes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sizes_;
    }
    std::vector<DigitizerOptions> Options() const {
        std::lock_guard<std::mutex> guard(lock_);
        return options_;
    }
    int CloseCount() const {
        std::lock_guard<std::mutex> guard(lock_);
        return closeCount_;
    }

private:
    // Mutable so the const accessors can lock it too.
    mutable std::mutex lock_;
    std::vector<Touch> touches_;
    std::vector<std::string> calls_;
    std::vector<std::pair<int, int>> sizes_;
    std::vector<DigitizerOptions> options_;
    int closeCount_ = 0;
};

}  // namespace KX_MT_Service::core_testing
