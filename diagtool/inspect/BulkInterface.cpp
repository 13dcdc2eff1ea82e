/*
 * Tests whether a frame's bulk interface can be opened: it finds the frame's parent device node,
 * looks for a sibling interface of the bulk class, opens it under the bulk path suffix and closes
 * it at once. On failure it returns that node's problem code, or 0 without a parent node.
 */
#include "diagtool/inspect/BulkInterface.h"

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "platform/bulk/BulkLink.h"

namespace scopewell {

BulkOpenResult TryOpenBulkInterface(platform::HidSystem& system, const std::u16string& framePath) {
    BulkOpenResult result;
    const platform::DeviceNodeId node = KX_MT_Service::GetParentDevNode(system, framePath);
    KX_MT_Service::DeviceListEntry entry;
    if (node != 0 && KX_MT_Service::FindSiblingInterface(system, KX_MT_Service::kBulkInterfaceClass, entry, node) &&
        !entry.path.empty()) {
        int error = 0;
        const std::u16string path = platform::StripBulkSuffix(entry.path) + platform::kBulkPathSuffix;
        if (std::unique_ptr<platform::BulkLink> link = platform::BulkSystemFor(system).OpenBulk(path, error)) {
            link->Close();
            result.opened = true;
            return result;
        }
    }
    result.problem = node != 0 ? KX_MT_Service::GetSiblingDevNodeProblem(system, node) : 0;
    return result;
}

}  // namespace scopewell
