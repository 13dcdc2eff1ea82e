#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What one virtual device announces.
struct UinputDeviceSpec {
    std::string name;
    std::vector<std::uint16_t> keys;
    std::vector<std::uint16_t> relativeAxes;
    std::vector<std::uint16_t> absoluteAxes;  // all with the range 0..absoluteMax
    std::int32_t absoluteMax = 0;
};

// One device created through the uinput node; destroyed with the object.
class UinputDevice {
public:
    // Nothing, with `error` filled, when the node cannot be opened or set up.
    static std::unique_ptr<UinputDevice> Create(const std::string& nodePath, const UinputDeviceSpec& spec,
                                                std::string& error);
    // Takes ownership of a set-up uinput descriptor.
    explicit UinputDevice(int fd) : fd_(fd) {}
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // Writes events (type, code, value) in one write; false when the write fails.
    struct Event {
        std::uint16_t type;
        std::uint16_t code;
        std::int32_t value;
    };
    bool Write(const std::vector<Event>& events);

private:
    int fd_;
};

}  // namespace platform
