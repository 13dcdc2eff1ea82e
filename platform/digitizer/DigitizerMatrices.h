#pragma once

#include <array>
#include <string>
#include <vector>

namespace platform {

// A calibration matrix the desktop applies to the positions of an input
// device, row by row.
struct DeviceMatrix {
    int device = 0;
    std::string deviceName;
    std::string property;
    std::array<float, 9> values{};

    bool operator==(const DeviceMatrix&) const = default;
};

inline constexpr std::array<float, 9> kIdentityMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Whether a matrix leaves every position where it is (to float precision).
bool IsIdentity(const std::array<float, 9>& values);

// The calibration matrices that the desktop's own tools can leave on the
// service's virtual digitizers: one on top of the service's calibration puts
// every touch in the wrong place a second time.
class DigitizerMatrices {
public:
    virtual ~DigitizerMatrices() = default;
    // Every such matrix that is not the identity.
    virtual std::vector<DeviceMatrix> Conflicting() = 0;
    // Sets one back to the identity; false when the desktop did not take it.
    virtual bool ResetToIdentity(const DeviceMatrix& matrix) = 0;
};

// Matrices kept in memory, for tests: a reset makes one the identity unless
// its device refuses.
class FakeDigitizerMatrices final : public DigitizerMatrices {
public:
    std::vector<DeviceMatrix> matrices;
    std::vector<int> refusingDevices;
    int lookups = 0;

    std::vector<DeviceMatrix> Conflicting() override {
        ++lookups;
        std::vector<DeviceMatrix> found;
        for (const DeviceMatrix& matrix : matrices) {
            if (!IsIdentity(matrix.values)) found.push_back(matrix);
        }
        return found;
    }
    bool ResetToIdentity(const DeviceMatrix& matrix) override {
        for (int refusing : refusingDevices) {
            if (refusing == matrix.device) return false;
        }
        for (DeviceMatrix& kept : matrices) {
            if (kept.device == matrix.device && kept.property == matrix.property) kept.values = kIdentityMatrix;
        }
        return true;
    }
};

}  // namespace platform
