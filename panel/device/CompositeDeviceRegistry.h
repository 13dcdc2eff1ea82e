#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/config/CompositeScreenConfig.h"
#include "panel/calibration/CalibrationPoints.h"
#include "panel/core/CompositeMembers.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// What the panel read from a member frame when it proved to be one.
struct CompositeMemberInfo {
    std::u16string path;
    std::u16string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;
    std::uint16_t versionCode = 0;  // first code unit of HID string 15
    bool operator==(const CompositeMemberInfo&) const = default;
};

// The members of one monitor form a block of the group's grid; a member's
// cell is its place in that block.
struct MemberBlock {
    std::int32_t monitor = -1;
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    std::int32_t row = 0;
    std::int32_t column = 0;
    bool operator==(const MemberBlock&) const = default;
};

// A member's configured screen with its block as FindMemberCell works it out.
struct MemberCell {
    PhysicalScreenConfig screen;
    MemberBlock block;
};

// The four calibration targets of a member (top left, top right, bottom left,
// bottom right): a quarter and three quarters into its region of the monitor
// when the region is configured, else into its cell of the block.
CalibrationPoints MemberTargets(const PhysicalScreenCalibration& calibration, const MemberBlock& block);

// The panel's record of the composite_screen configuration and of the
// composite member frames open in the service, with the senders of
// "OpenComposite", "CloseComposite" and "SetSingleScreenCfg". Serials are
// compared ignoring case. Safe from the loop, the reply handling and the
// device worker: each map has its own lock and no call holds both.
class CompositeDeviceRegistry final : public CompositeMembers {
public:
    struct Links {
        platform::HidSystem& hid;
        // One control message to the service.
        std::function<void(std::span<const std::uint8_t>)> send;
        // One log line, and one "[ERROR]:" line.
        std::function<void(const std::string&)> log;
        std::function<void(const std::string&)> logError;
    };

    CompositeDeviceRegistry(Links links, CompositeScreenConfigSet configuration);

    bool HasConfiguredGroups() const { return !configuration_.groups.empty(); }

    std::optional<CompositeMemberInfo> FindMemberInfo(const std::u16string& serial) const;
    std::optional<std::u16string> FindSerialByPath(const std::u16string& path) const;
    std::optional<std::u16string> FindPathBySerial(const std::u16string& serial) const;
    bool IsPathOpen(const std::u16string& path) const;
    // Rows and columns of the open composite; nothing while no member is open.
    std::optional<std::pair<std::int32_t, std::int32_t>> GetOpenCompositeSize() const;

    std::optional<MemberCell> FindMemberCell(const std::u16string& serial) const;
    // Row and column in the group's grid.
    std::optional<std::pair<std::int32_t, std::int32_t>> GetMemberPosition(const std::u16string& serial) const;
    // The member's block; the defaults of MemberBlock unless its monitor is configured.
    MemberBlock GetMemberBlock(const std::u16string& serial) const;
    // Left, right, top and bottom of the member in its monitor (0..1).
    std::optional<std::array<double, 4>> GetMemberRegion(const std::u16string& serial) const;


    // The matrix that maps the default targets onto the member's own; nothing
    // when the serial is no configured member or its targets are degenerate.
    std::optional<Matrix4> DefaultMemberMatrix(const std::u16string& serial) const;

    void SendCloseComposite(const std::u16string& serial, std::int32_t reason) override;
    void CloseMemberByPath(const std::u16string& path);
    // Sends the member's calibration record with `transform` as its matrix, or
    // with the matrix that maps the default targets onto its own; false when
    // the serial is no configured member or the matrix cannot be formed.
    bool SendSingleScreenConfig(const std::u16string& serial, const std::optional<Matrix4>& transform);

    // CompositeMembers.
    bool IsCompositeMember(const std::u16string& serial) override;
    bool HasOpenMembers() override;
    bool OpenMembers(const std::vector<std::u16string>& paths, std::int32_t reason) override;
    bool OpenMember(const std::u16string& path, std::int32_t reason) override;
    void CloseAllMembers(std::int32_t reason) override;
    void OnMemberOpened(const std::u16string& serial) override;
    void OnMemberClosed(const std::u16string& serial) override;
    void ForgetOpenMembers() override;

private:
    bool IsMemberOf(const std::u16string& key) const;
    const CompositeScreenConfig* GroupOf(const std::u16string& key) const;
    std::optional<Matrix4> DefaultMemberMatrix(const MemberCell& cell) const;

    Links links_;
    // Upper-case serials throughout; fixed after construction.
    CompositeScreenConfigSet configuration_;

    mutable std::mutex memberLock_;
    std::map<std::u16string, CompositeMemberInfo> members_;

    mutable std::mutex openLock_;
    CompositeScreenConfig openComposite_;
    std::map<std::u16string, std::u16string> openMembers_;  // upper-case path -> serial
};

}  // namespace KX_MT_Service
