#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {
class LocalChannel;
}

namespace KX_MT_Service {

// One message for a local channel, copied whole into and out of a writer's queue.
struct PipeMessage {
    static constexpr std::size_t kCapacity = 4096;

    // Where the message goes; an absent or closed channel means it is not written.
    std::shared_ptr<platform::LocalChannel> target;
    std::array<std::uint8_t, kCapacity> data{};
    std::int32_t length = 0;
};

}  // namespace KX_MT_Service
