/*
 * Keeps a device tree in memory for tests and simulators. nodes_ maps each id to its node, while
 * roots_ and each node's children list fix the sibling order that SiblingOf walks. Ids come from a
 * counter starting at 1 and are not reused, and device and interface paths are kept unique across
 * the whole tree without regard to case. Every change happens under lock_, but the events it
 * causes, and the Vanish of removed HID devices, are collected there and run after the lock is
 * released, so handlers can call back into this object without blocking on lock_.
 */
#include "platform/hid/InMemoryHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/hid/DevicePath.h"

namespace platform {

InMemoryHidSystem::InMemoryHidSystem() = default;

InMemoryHidSystem::~InMemoryHidSystem() = default;

DeviceNodeId InMemoryHidSystem::AddNode(DeviceNodeId parent, DeviceNodeText text) {
    std::lock_guard guard(lock_);
    // An unknown parent gives 0, which is also the "no node" id, and nothing is added.
    if (parent != 0 && !nodes_.contains(parent)) return 0;
    // Ids only grow, so a removed node's id never names a later node.
    const DeviceNodeId id = nextNode_++;
    Node node;
    node.parent = parent;
    node.text = std::move(text);
    nodes_.emplace(id, std::move(node));
    (parent == 0 ? roots_ : nodes_[parent].children).push_back(id);
    return id;
}

void InMemoryHidSystem::SetNodeProblem(DeviceNodeId node, std::optional<std::uint32_t> problem) {
    std::lock_guard guard(lock_);
    if (auto it = nodes_.find(node); it != nodes_.end()) it->second.problem = problem;
}

// Linear over every node and every interface; callers must hold lock_.
bool InMemoryHidSystem::PathTakenLocked(const std::u16string& path) const {
    for (const auto& [id, node] : nodes_) {
        if (node.hid && EqualsIgnoringCase(node.hid->Info().path, path)) return true;
        for (const auto& iface : node.interfaces) {
            if (EqualsIgnoringCase(iface.entry.path, path)) return true;
        }
    }
    return false;
}

bool InMemoryHidSystem::AddInterface(DeviceNodeId node, const std::u16string& interfaceClass,
                                     DeviceInterfaceEntry entry) {
    // Built before locking. The class is lowered once, so the stored interface and the published
    // arrival carry the same text.
    DeviceEvent event{DeviceEventKind::Arrival, LowerAscii(interfaceClass), entry.path};
    {
        std::lock_guard guard(lock_);
        auto it = nodes_.find(node);
        // Refuses empty paths, unknown nodes, and paths already used by any HID or other
        // interface.
        if (it == nodes_.end() || entry.path.empty() || PathTakenLocked(entry.path)) return false;
        it->second.interfaces.push_back({event.interfaceClass, std::move(entry)});
    }
    events_.Publish(event);
    return true;
}

DeviceNodeId InMemoryHidSystem::AddHidDevice(DeviceNodeId parent, std::shared_ptr<MemoryHidDevice> device) {
    // A null device, or one without a path, is refused before locking.
    if (!device || device->Info().path.empty()) return 0;
    DeviceEvent event{DeviceEventKind::Arrival, kHidInterfaceClass, device->Info().path};
    DeviceNodeId id = 0;
    {
        std::lock_guard guard(lock_);
        if ((parent != 0 && !nodes_.contains(parent)) || PathTakenLocked(device->Info().path)) return 0;
        id = nextNode_++;
        Node node;
        node.parent = parent;
        // The node text uses the device description, with the device path as the instance id.
        node.text = {device->Info().description, device->Info().path};
        node.hid = std::move(device);
        nodes_.emplace(id, std::move(node));
        (parent == 0 ? roots_ : nodes_[parent].children).push_back(id);
    }
    events_.Publish(event);
    return id;
}

// Depth first: children are collected before their parent, and within a node the HID removal comes
// before its other interfaces. For example, removing node 2 with child 5 yields 5's events, then
// 2's.
void InMemoryHidSystem::CollectRemovalLocked(DeviceNodeId id, std::vector<DeviceEvent>& events,
                                             std::vector<std::shared_ptr<MemoryHidDevice>>& vanished) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    // Iterates over a copy of the child list while the children are erased from nodes_.
    const std::vector<DeviceNodeId> children = it->second.children;
    for (DeviceNodeId child : children) CollectRemovalLocked(child, events, vanished);
    Node& node = nodes_[id];
    if (node.hid) {
        events.push_back({DeviceEventKind::Removal, kHidInterfaceClass, node.hid->Info().path});
        vanished.push_back(node.hid);
    }
    for (const auto& iface : node.interfaces) {
        events.push_back({DeviceEventKind::Removal, iface.interfaceClass, iface.entry.path});
    }
    nodes_.erase(id);
}

void InMemoryHidSystem::RemoveNode(DeviceNodeId id) {
    std::vector<DeviceEvent> events;
    std::vector<std::shared_ptr<MemoryHidDevice>> vanished;
    {
        std::lock_guard guard(lock_);
        auto it = nodes_.find(id);
        if (it == nodes_.end()) return;
        const DeviceNodeId parent = it->second.parent;
        // The node is first unlinked from its parent's list, or from roots_; the recursion below
        // only erases map entries.
        auto& siblings = parent == 0 ? roots_ : nodes_[parent].children;
        std::erase(siblings, id);
        CollectRemovalLocked(id, events, vanished);
    }
    // Devices vanish before any removal is published, and both happen outside the lock.
    for (const auto& device : vanished) device->Vanish();
    for (const auto& event : events) events_.Publish(event);
}

bool InMemoryHidSystem::RemoveHidDevice(const std::u16string& path) {
    DeviceNodeId id = 0;
    {
        std::lock_guard guard(lock_);
        for (const auto& [nodeId, node] : nodes_) {
            // Paths are unique, so at most one node matches.
            if (node.hid && EqualsIgnoringCase(node.hid->Info().path, path)) id = nodeId;
        }
    }
    // The lock is dropped before RemoveNode, which takes it again.
    if (id == 0) return false;
    RemoveNode(id);
    return true;
}

std::vector<HidDeviceInfo> InMemoryHidSystem::Enumerate() {
    std::lock_guard guard(lock_);
    std::vector<HidDeviceInfo> list;
    // std::map iterates by ascending id, so enumeration order is the order in which devices were
    // added.
    for (const auto& [id, node] : nodes_) {
        if (!node.hid) continue;
        HidDeviceInfo info = node.hid->Info();
        // node and parent are filled from the tree, whatever the device's own Info holds.
        info.node = id;
        info.parent = node.parent;
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<HidDevice> InMemoryHidSystem::Open(const std::u16string& path, int& error) {
    std::shared_ptr<MemoryHidDevice> device;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, node] : nodes_) {
            if (node.hid && EqualsIgnoringCase(node.hid->Info().path, path)) device = node.hid;
        }
    }
    if (!device) {
        error = ENOENT;
        return nullptr;
    }
    // OpenHandle runs outside the lock and sets `error` itself.
    return device->OpenHandle(error);
}

DeviceNodeId InMemoryHidSystem::ParentOf(DeviceNodeId id) {
    std::lock_guard guard(lock_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? 0 : it->second.parent;
}

DeviceNodeId InMemoryHidSystem::SiblingOf(DeviceNodeId id) {
    std::lock_guard guard(lock_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return 0;
    // For roots [1, 4, 7], SiblingOf(4) is 7 and SiblingOf(7) is 0.
    const auto& siblings = it->second.parent == 0 ? roots_ : nodes_[it->second.parent].children;
    auto self = std::find(siblings.begin(), siblings.end(), id);
    if (self == siblings.end() || std::next(self) == siblings.end()) return 0;
    return *std::next(self);
}

std::vector<DeviceInterfaceEntry> InMemoryHidSystem::InterfacesOfNode(const std::u16string& interfaceClass,
                                                                      DeviceNodeId id) {
    std::lock_guard guard(lock_);
    std::vector<DeviceInterfaceEntry> list;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return list;
    const Node& node = it->second;
    // A HID node lists its own path under the HID class, next to its other interfaces.
    if (node.hid && EqualsIgnoringCase(interfaceClass, kHidInterfaceClass)) {
        list.push_back({node.hid->Info().path, node.hid->Info().description});
    }
    for (const auto& iface : node.interfaces) {
        if (EqualsIgnoringCase(iface.interfaceClass, interfaceClass)) list.push_back(iface.entry);
    }
    return list;
}

std::optional<DeviceNodeStatus> InMemoryHidSystem::NodeStatus(DeviceNodeId id) {
    std::lock_guard guard(lock_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    DeviceNodeStatus status;
    status.hasProblem = it->second.problem.has_value();
    // A cleared problem reads as hasProblem false with code 0.
    status.problem = it->second.problem.value_or(0);
    return status;
}

std::optional<DeviceNodeText> InMemoryHidSystem::NodeText(DeviceNodeId id) {
    std::lock_guard guard(lock_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    return it->second.text;
}

DeviceEventSubscription InMemoryHidSystem::Subscribe(DeviceEventHandler handler) {
    return events_.Subscribe(std::move(handler));
}

}  // namespace platform
