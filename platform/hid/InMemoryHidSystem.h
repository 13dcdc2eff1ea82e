#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/DeviceEventHub.h"
#include "platform/hid/HidSystem.h"
#include "platform/hid/MemoryHidDevice.h"

namespace platform {

// A HID system held in memory: a device tree built by its owner (a test or a
// simulator) with MemoryHidDevice objects as HID interfaces and plain entries
// for other interfaces. Events are published on the thread that changes the
// tree, after the change.
class InMemoryHidSystem : public HidSystem {
public:
    InMemoryHidSystem();
    ~InMemoryHidSystem() override;

    // A node under `parent` (0: at the top), after its existing children.
    DeviceNodeId AddNode(DeviceNodeId parent, DeviceNodeText text);
    // Empty clears the problem.
    void SetNodeProblem(DeviceNodeId node, std::optional<std::uint32_t> problem);
    // A non-HID interface of `node`; publishes its arrival. False when the node
    // is unknown or the path is taken.
    bool AddInterface(DeviceNodeId node, const std::u16string& interfaceClass, DeviceInterfaceEntry entry);
    // A HID interface: gets its own node under `parent` and publishes its
    // arrival. 0 when the parent is unknown or the path is taken.
    DeviceNodeId AddHidDevice(DeviceNodeId parent, std::shared_ptr<MemoryHidDevice> device);
    // Removes the node with everything beneath it; HID devices vanish and a
    // removal is published for every interface, deepest first.
    void RemoveNode(DeviceNodeId node);
    // Removes the HID interface with that path (any case); false when absent.
    bool RemoveHidDevice(const std::u16string& path);

    std::vector<HidDeviceInfo> Enumerate() override;
    std::unique_ptr<HidDevice> Open(const std::u16string& path, int& error) override;
    DeviceNodeId ParentOf(DeviceNodeId node) override;
    DeviceNodeId SiblingOf(DeviceNodeId node) override;
    std::vector<DeviceInterfaceEntry> InterfacesOfNode(const std::u16string& interfaceClass,
                                                       DeviceNodeId node) override;
    std::optional<DeviceNodeStatus> NodeStatus(DeviceNodeId node) override;
    std::optional<DeviceNodeText> NodeText(DeviceNodeId node) override;
    DeviceEventSubscription Subscribe(DeviceEventHandler handler) override;

private:
    struct Interface {
        std::u16string interfaceClass;  // lower case
        DeviceInterfaceEntry entry;
    };
    struct Node {
        DeviceNodeId parent = 0;
        std::vector<DeviceNodeId> children;
        DeviceNodeText text;
        std::optional<std::uint32_t> problem;
        std::vector<Interface> interfaces;
        std::shared_ptr<MemoryHidDevice> hid;  // set on the node of a HID interface
    };

    bool PathTakenLocked(const std::u16string& path) const;
    void CollectRemovalLocked(DeviceNodeId node, std::vector<DeviceEvent>& events,
                              std::vector<std::shared_ptr<MemoryHidDevice>>& vanished);

    mutable std::mutex lock_;
    std::map<DeviceNodeId, Node> nodes_;
    std::vector<DeviceNodeId> roots_;
    DeviceNodeId nextNode_ = 1;
    DeviceEventHub events_;
};

}  // namespace platform
