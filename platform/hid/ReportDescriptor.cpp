/*
 * Walks a HID report descriptor item by item. It keeps the global state with push and pop, the
 * collection depth, the first usage of the pending main item, and the bit totals per report id and
 * kind. From these it takes the usage page and usage of the first top-level collection, the count
 * of top-level collections, and the longest report length in bytes for each kind. It returns
 * nullopt for truncated items, unbalanced collections, an invalid report id, a global stack that
 * overflows or underflows, a report that grows too long, or a descriptor with no top-level
 * collection.
 */
#include "platform/hid/ReportDescriptor.h"

#include <array>
#include <map>
#include <vector>

namespace platform {
namespace {

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

enum MainTag : std::uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };

enum GlobalTag : std::uint8_t {
    kUsagePage = 0x0,
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB,
};

constexpr std::uint8_t kLocalUsage = 0x0;
constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Deeper nesting than this is no real device's; it only costs stack memory.
constexpr std::size_t kMaxGlobalStack = 16;
// A report length must fit the 16-bit lengths, report id byte included.
constexpr std::uint64_t kMaxReportBits = (0xFFFFull - 1) * 8;

struct GlobalState {
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

}  // namespace

std::optional<ReportDescriptorSummary> ParseReportDescriptor(std::span<const std::uint8_t> d) {
    GlobalState global;
    std::vector<GlobalState> stack;
    // The first usage of the pending main item; a 4-byte usage carries its page.
    std::uint32_t firstUsage = 0;
    bool haveFirstUsage = false;
    bool firstUsageHasPage = false;
    int depth = 0;
    ReportDescriptorSummary summary;
    bool haveTopUsage = false;
    // Bits of each report kind (input, output, feature) per report id.
    std::map<std::uint8_t, std::array<std::uint64_t, 3>> bits;

    std::size_t pos = 0;
    while (pos < d.size()) {
        const std::uint8_t prefix = d[pos];
        // A long item has a prefix, a size byte, a tag byte and then the data bytes. It is skipped
        // as a whole.
        if (prefix == kLongItemPrefix) {
            if (d.size() - pos < 3) return std::nullopt;
            const std::size_t size = d[pos + 1];
            if (d.size() - pos - 3 < size) return std::nullopt;
            pos += 3 + size;
            continue;
        }
        // The size code 3 means 4 bytes. For example, prefix 0x75 gives a size of 1, type 1
        // (global) and tag 7 (report size).
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        const auto type = static_cast<std::uint8_t>((prefix >> 2) & 3);
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);
        // pos is below d.size(), so the subtraction cannot wrap, and the data is checked to fit
        // before it is read.
        if (d.size() - pos - 1 < size) return std::nullopt;
        std::uint32_t value = 0;
        // Data bytes are little-endian and read unsigned, with no sign extension.
        for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(d[pos + 1 + i]) << (8 * i);
        pos += 1 + size;

        if (type == kMain) {
            switch (tag) {
            case kCollection:
                // Only depth-0 collections are counted, and the caps come from the first one. With
                // no usage before it, the usage is 0.
                if (depth == 0) {
                    ++summary.topLevelCollections;
                    if (!haveTopUsage) {
                        summary.caps.usagePage =
                            static_cast<std::uint16_t>(firstUsageHasPage ? firstUsage >> 16 : global.usagePage);
                        summary.caps.usage = static_cast<std::uint16_t>(firstUsage & 0xFFFF);
                        haveTopUsage = true;
                    }
                }
                ++depth;
                break;
            case kEndCollection:
                if (depth == 0) return std::nullopt;
                --depth;
                break;
            case kInput:
            case kOutput:
            case kFeature: {
                const std::size_t kind = tag == kInput ? 0 : tag == kOutput ? 1 : 2;
                // Items before any Report ID item count under id 0.
                std::uint64_t& total = bits[global.reportId][kind];
                // For example, a report size of 8 with a count of 64 adds 512 bits.
                total += static_cast<std::uint64_t>(global.reportSize) * global.reportCount;
                if (total > kMaxReportBits) return std::nullopt;
                break;
            }
            default:
                break;
            }
            // Every main item, collections included, ends the pending usage.
            firstUsage = 0;
            haveFirstUsage = false;
            firstUsageHasPage = false;
        } else if (type == kGlobal) {
            switch (tag) {
            case kUsagePage: global.usagePage = value; break;
            case kReportSize: global.reportSize = value; break;
            case kReportCount: global.reportCount = value; break;
            case kReportId:
                if (value == 0 || value > 0xFF) return std::nullopt;
                global.reportId = static_cast<std::uint8_t>(value);
                break;
            case kPush:
                if (stack.size() >= kMaxGlobalStack) return std::nullopt;
                // Push saves the whole global state, report id included, and Pop restores it.
                stack.push_back(global);
                break;
            case kPop:
                if (stack.empty()) return std::nullopt;
                global = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == kLocal && tag == kLocalUsage && !haveFirstUsage) {
            firstUsage = value;
            haveFirstUsage = true;
            firstUsageHasPage = size == 4;
        }
    }
    if (depth != 0 || summary.topLevelCollections == 0) return std::nullopt;

    std::array<std::uint16_t*, 3> lengths{&summary.caps.inputReportLength, &summary.caps.outputReportLength,
                                          &summary.caps.featureReportLength};
    for (const auto& [id, kinds] : bits) {
        for (std::size_t kind = 0; kind < 3; ++kind) {
            if (kinds[kind] == 0) continue;
            // The length is the bits rounded up to bytes, plus one id byte, even for id 0: 512
            // bits gives 65. Each kind keeps the maximum over all ids. A kind with no bits keeps
            // the summary's prior value.
            const auto length = static_cast<std::uint16_t>((kinds[kind] + 7) / 8 + 1);
            if (length > *lengths[kind]) *lengths[kind] = length;
        }
    }
    return summary;
}

}  // namespace platform
