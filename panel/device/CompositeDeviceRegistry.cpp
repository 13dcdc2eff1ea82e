/*
 * Tracks which touch frames belong to a configured composite screen, opens frames to read their
 * serial and identity, and tells the service through links_.send to open, close or configure each
 * member. The constructor rekeys the configuration by upper-case serial, and each lookup
 * upper-cases its input, so a serial matches whatever its case. OpenMember records a member in
 * members_ (upper serial to info, under memberLock_) when it sends the open command. openMembers_
 * (upper path to serial) and openComposite_ (under openLock_) are filled only when OnMemberOpened
 * reports the service's answer. No method holds both locks at once.
 */
#include "panel/device/CompositeDeviceRegistry.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "commonlib/text/StringHelpers.h"
#include "panel/commands/ControlCommands.h"

namespace KX_MT_Service {
namespace {

// String indexes read from a frame for its serial and its version code; a serial is cut at its
// first NUL and at kSerialUnits code units.
constexpr std::uint8_t kSerialString = 3;
constexpr std::size_t kSerialUnits = 128;
constexpr std::uint8_t kVersionCodeString = 15;

// The same configuration with upper-case serials as its keys.
CompositeScreenConfigSet KeyedByUpperSerial(const CompositeScreenConfigSet& configuration) {
    // Both the serial index and each group's screen map are rekeyed, while group ids and the rest
    // of each group are copied unchanged; two serials differing only in case become one entry, the
    // one iterated later winning.
    CompositeScreenConfigSet keyed;
    for (const auto& [serial, group] : configuration.serialIndex) keyed.serialIndex[ToUpperAscii(serial)] = group;
    for (const auto& [id, group] : configuration.groups) {
        CompositeScreenConfig copy = group;
        copy.screens.clear();
        for (const auto& [serial, screen] : group.screens) copy.screens[ToUpperAscii(serial)] = screen;
        keyed.groups[id] = std::move(copy);
    }
    return keyed;
}

// A quarter and three quarters into the span [from, from + width) of the
// 0..32768 space, `width` in whole units.
std::pair<std::int32_t, std::int32_t> QuarterPoints(double from, std::int32_t width) {
    // width/4 and width*3/4 are whole-unit integer divisions added to a fractional start, then
    // truncated. Example: from 0.5 with width half the scale gives the middle plus a quarter and
    // plus three quarters of that width.
    const double start = from * kTouchFullScale;
    return {static_cast<std::int32_t>(start + width / 4), static_cast<std::int32_t>(start + width * 3 / 4)};
}

}  // namespace

CalibrationPoints MemberTargets(const PhysicalScreenCalibration& calibration, const MemberBlock& block) {
    const PhysicalScreenCalibration& c = calibration;
    std::pair<std::int32_t, std::int32_t> x;
    std::pair<std::int32_t, std::int32_t> y;
    // Any non-zero edge of the member's region in its monitor lets the region decide the targets;
    // a region of all zeros falls back to the member's cell in its block.
    if (c.leftInMonitor != 0 || c.rightInMonitor != 0 || c.topInMonitor != 0 || c.bottomInMonitor != 0) {
        x = QuarterPoints(c.leftInMonitor,
                          static_cast<std::int32_t>((c.rightInMonitor - c.leftInMonitor) * kTouchFullScale));
        y = QuarterPoints(c.topInMonitor,
                          static_cast<std::int32_t>((c.bottomInMonitor - c.topInMonitor) * kTouchFullScale));
    } else {
        // std::max keeps a zero row or column count from dividing by zero. Example: 2 columns and
        // column 1 give sx = half the scale, so x lands at sx + sx/4 and sx + 3*sx/4, about 5/8
        // and 7/8 of the scale.
        const std::int32_t sx = kTouchFullScale / std::max(block.columns, 1);
        const std::int32_t sy = kTouchFullScale / std::max(block.rows, 1);
        x = {sx * block.column + sx / 4, sx * block.column + sx * 3 / 4};
        y = {sy * block.row + sy / 4, sy * block.row + sy * 3 / 4};
    }
    // The four corners of the inner rectangle as x/y pairs: (x1,y1), (x2,y1), (x1,y2), (x2,y2).
    return {x.first, y.first, x.second, y.first, x.first, y.second, x.second, y.second};
}

CompositeDeviceRegistry::CompositeDeviceRegistry(Links links, CompositeScreenConfigSet configuration)
    : links_(std::move(links)), configuration_(KeyedByUpperSerial(configuration)) {}

// Takes a key already upper-cased and returns null when the serial has no group id or the id has
// no group; it takes no lock, so OnMemberOpened can call it while holding openLock_.
const CompositeScreenConfig* CompositeDeviceRegistry::GroupOf(const std::u16string& key) const {
    const auto index = configuration_.serialIndex.find(key);
    if (index == configuration_.serialIndex.end()) return nullptr;
    const auto group = configuration_.groups.find(index->second);
    return group == configuration_.groups.end() ? nullptr : &group->second;
}

std::optional<CompositeMemberInfo> CompositeDeviceRegistry::FindMemberInfo(const std::u16string& serial) const {
    std::lock_guard<std::mutex> guard(memberLock_);
    const auto it = members_.find(ToUpperAscii(serial));
    if (it == members_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::u16string> CompositeDeviceRegistry::FindSerialByPath(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(openLock_);
    // openMembers_ maps an upper-case path to the serial as OnMemberOpened received it, with its
    // case kept.
    const auto it = openMembers_.find(ToUpperAscii(path));
    if (it == openMembers_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::u16string> CompositeDeviceRegistry::FindPathBySerial(const std::u16string& serial) const {
    std::lock_guard<std::mutex> guard(memberLock_);
    const auto it = members_.find(ToUpperAscii(serial));
    if (it == members_.end()) return std::nullopt;
    return it->second.path;
}

bool CompositeDeviceRegistry::IsPathOpen(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(openLock_);
    return openMembers_.count(ToUpperAscii(path)) != 0;
}

bool CompositeDeviceRegistry::HasOpenMembers() {
    std::lock_guard<std::mutex> guard(openLock_);
    return !openMembers_.empty();
}

bool CompositeDeviceRegistry::IsMemberOf(const std::u16string& key) const {
    std::lock_guard<std::mutex> guard(openLock_);
    // While any member is open only screens of the open composite count, so a frame of another
    // group is not a member then; with none open any configured serial counts.
    if (!openMembers_.empty()) return openComposite_.screens.count(key) != 0;
    return configuration_.serialIndex.count(key) != 0;
}

bool CompositeDeviceRegistry::IsCompositeMember(const std::u16string& serial) {
    return IsMemberOf(ToUpperAscii(serial));
}

std::optional<std::pair<std::int32_t, std::int32_t>> CompositeDeviceRegistry::GetOpenCompositeSize() const {
    std::lock_guard<std::mutex> guard(openLock_);
    if (openMembers_.empty()) return std::nullopt;
    // Rows first, then columns.
    return std::pair{openComposite_.totalRows, openComposite_.totalCols};
}

std::optional<MemberCell> CompositeDeviceRegistry::FindMemberCell(const std::u16string& serial) const {
    const std::u16string key = ToUpperAscii(serial);
    const auto index = configuration_.serialIndex.find(key);
    // A serial outside the index goes to links_.log, whereas a missing group or screen goes to the
    // error log.
    if (index == configuration_.serialIndex.end()) {
        links_.log(FormatString(" the serialNumber:[%s] is not composite_screen\n", WideStringToString(serial).c_str()));
        return std::nullopt;
    }
    const auto group = configuration_.groups.find(index->second);
    if (group == configuration_.groups.end()) {
        links_.logError(FormatString(" the group_id:[%d] found by serial_number:[%s] is not in the configure\n",
                                     index->second, WideStringToString(serial).c_str()));
        return std::nullopt;
    }
    const auto member = group->second.screens.find(key);
    if (member == group->second.screens.end()) {
        links_.logError(FormatString(" the sn:[%s] is not found in composite_screen:[%d]\n", WideStringToString(serial).c_str(),
                                     index->second));
        return std::nullopt;
    }
    const PhysicalScreenConfig& screen = member->second;
    // The block is the bounding box of this group's screens on the same monitor, and the member's
    // row and column are made relative to its top-left. Example: screens on monitor 0 at rows 1..2
    // and columns 3..4, member at row 2, column 3, give 2 rows, 2 columns, row 1, column 0.
    std::int32_t minRow = screen.calibration.rowInMatrix, maxRow = minRow;
    std::int32_t minColumn = screen.calibration.colInMatrix, maxColumn = minColumn;
    for (const auto& [otherSerial, other] : group->second.screens) {
        if (other.monitorIndex != screen.monitorIndex) continue;
        minRow = std::min(minRow, other.calibration.rowInMatrix);
        maxRow = std::max(maxRow, other.calibration.rowInMatrix);
        minColumn = std::min(minColumn, other.calibration.colInMatrix);
        maxColumn = std::max(maxColumn, other.calibration.colInMatrix);
    }
    MemberCell cell{screen, {}};
    cell.block = {screen.monitorIndex, maxRow - minRow + 1, maxColumn - minColumn + 1,
                  screen.calibration.rowInMatrix - minRow, screen.calibration.colInMatrix - minColumn};
    return cell;
}

std::optional<std::pair<std::int32_t, std::int32_t>> CompositeDeviceRegistry::GetMemberPosition(
    const std::u16string& serial) const {
    const auto cell = FindMemberCell(serial);
    if (!cell) return std::nullopt;
    // The absolute row and column in the group's matrix, not the ones relative to the monitor
    // block.
    return std::pair{cell->screen.calibration.rowInMatrix, cell->screen.calibration.colInMatrix};
}

MemberBlock CompositeDeviceRegistry::GetMemberBlock(const std::u16string& serial) const {
    const auto cell = FindMemberCell(serial);
    // A member that is not found, or has a negative monitor index, yields a default-constructed
    // block.
    if (!cell || cell->block.monitor < 0) return {};
    return cell->block;
}

std::optional<std::array<double, 4>> CompositeDeviceRegistry::GetMemberRegion(const std::u16string& serial) const {
    const auto cell = FindMemberCell(serial);
    if (!cell) return std::nullopt;
    const PhysicalScreenCalibration& c = cell->screen.calibration;
    return std::array<double, 4>{c.leftInMonitor, c.rightInMonitor, c.topInMonitor, c.bottomInMonitor};
}

bool CompositeDeviceRegistry::OpenMember(const std::u16string& path, std::int32_t reason) {
    // An already open path counts as success without opening the frame again.
    if (IsPathOpen(path)) return true;
    int error = 0;
    auto device = links_.hid.Open(path, error);
    // A frame that cannot be opened is skipped; the error code is not looked at.
    if (!device) return false;
    // A frame whose serial cannot be read is tested with an empty one, which is never a member.
    const platform::StringResult serialString = device->GetIndexedString(kSerialString);
    if (!serialString.ok()) links_.logError(FormatString(" get serial string fail:%d\n", serialString.error));
    const std::u16string serial =
        serialString.text.substr(0, std::min(serialString.text.find(u'\0'), kSerialUnits));
    // A frame that is not a member is closed again and reported as not opened.
    if (!IsCompositeMember(serial)) {
        device->Close();
        return false;
    }
    CompositeMemberInfo info{path, serial, 0, 0, 0, 0};
    // An attribute or version code that cannot be read keeps its zero from the initializer above.
    if (const auto attributes = device->GetAttributes()) {
        info.vendorId = attributes->vendorId;
        info.productId = attributes->productId;
        info.version = attributes->versionNumber;
    }
    if (const platform::StringResult code = device->GetIndexedString(kVersionCodeString);
        code.ok() && !code.text.empty()) {
        // Only the first code unit of the version string is kept.
        info.versionCode = code.text[0];
    }
    // The frame is closed before the service is asked to open it; only its record in members_
    // stays, and openMembers_ gets it when OnMemberOpened reports the answer.
    device->Close();
    {
        std::lock_guard<std::mutex> guard(memberLock_);
        members_[ToUpperAscii(serial)] = info;
    }
    links_.send(EncodeOpenComposite(path, serial, reason));
    return true;
}

// Nothing is opened when no group is configured. Each path is tried on its own, and the result is
// true when any member is recorded, including members recorded before this call.
bool CompositeDeviceRegistry::OpenMembers(const std::vector<std::u16string>& paths, std::int32_t reason) {
    if (configuration_.groups.empty()) return false;
    for (const std::u16string& path : paths) OpenMember(path, reason);
    std::lock_guard<std::mutex> guard(memberLock_);
    return !members_.empty();
}

void CompositeDeviceRegistry::OnMemberOpened(const std::u16string& serial) {
    // Only a serial that OpenMember recorded is taken, and its path comes from that record.
    const auto path = FindPathBySerial(serial);
    if (!path) return;
    const std::u16string key = ToUpperAscii(serial);
    std::string error;
    {
        // The log is written after the lock is let go: it calls out.
        std::lock_guard<std::mutex> guard(openLock_);
        // The first member opened picks which group is open by copying its configuration into
        // openComposite_; later members leave it unchanged. The path is registered even when the
        // group lookup failed.
        if (openMembers_.empty()) {
            const auto index = configuration_.serialIndex.find(key);
            if (index == configuration_.serialIndex.end()) {
                error = FormatString(" the opened physical screen:[%s] is not found in the configure.\n",
                                     WideStringToString(serial).c_str());
            } else if (const CompositeScreenConfig* group = GroupOf(key)) {
                openComposite_ = *group;
            } else {
                error = FormatString(
                    " the group_id:[%d] found by the serial_number:[%s] is not found in the configure.\n",
                    index->second, WideStringToString(serial).c_str());
            }
        }
        openMembers_[ToUpperAscii(*path)] = serial;
    }
    // Logged outside openLock_, since logging calls out of the registry.
    if (!error.empty()) links_.logError(error);
}

void CompositeDeviceRegistry::OnMemberClosed(const std::u16string& serial) {
    const std::u16string key = ToUpperAscii(serial);
    {
        // Resolved through the open members: a close of all members has taken
        // the member infos out before the replies come.
        std::lock_guard<std::mutex> guard(openLock_);
        // A linear search, because the map is keyed by path; serials are upper-cased to compare,
        // because the stored serial keeps its case.
        const auto open = std::find_if(openMembers_.begin(), openMembers_.end(),
                                       [&](const auto& entry) { return ToUpperAscii(entry.second) == key; });
        if (open != openMembers_.end()) {
            openMembers_.erase(open);
            // The last close clears the open group, so IsMemberOf falls back to the whole
            // configuration.
            if (openMembers_.empty()) openComposite_ = {};
        }
    }
    std::lock_guard<std::mutex> guard(memberLock_);
    // Erasing an absent serial is harmless, so a close after CloseAllMembers still works.
    members_.erase(key);
}

// Drops every open and recorded member without sending any command to the service.
void CompositeDeviceRegistry::ForgetOpenMembers() {
    {
        std::lock_guard<std::mutex> guard(openLock_);
        openMembers_.clear();
        openComposite_ = {};
    }
    std::lock_guard<std::mutex> guard(memberLock_);
    members_.clear();
}

void CompositeDeviceRegistry::SendCloseComposite(const std::u16string& serial, std::int32_t reason) {
    // IsCompositeMember checks against the open group while one is open, so a frame of another
    // group gets no close.
    if (IsCompositeMember(serial)) links_.send(EncodeCloseComposite(serial, reason));
}

void CompositeDeviceRegistry::CloseMemberByPath(const std::u16string& path) {
    // A path with no open member sends nothing.
    if (const auto serial = FindSerialByPath(path)) SendCloseComposite(*serial, kReasonReopen);
}

void CompositeDeviceRegistry::CloseAllMembers(std::int32_t reason) {
    std::map<std::u16string, CompositeMemberInfo> members;
    {
        std::lock_guard<std::mutex> guard(memberLock_);
        // Swapping empties members_ under the lock, and the close commands go out after it is
        // released; the replies then resolve through openMembers_ in OnMemberClosed.
        members.swap(members_);
    }
    for (const auto& [key, info] : members) SendCloseComposite(info.serial, reason);
}

std::optional<Matrix4> CompositeDeviceRegistry::DefaultMemberMatrix(const MemberCell& cell) const {
    // A negative monitor index means no block, so an empty one is used; MemberTargets looks at it
    // only when the region is all zeros.
    const MemberBlock block = cell.block.monitor >= 0 ? cell.block : MemberBlock{};
    // Maps the default calibration points onto the member's targets; the transform may be absent.
    return ComputeCalibrationTransform(kDefaultCalibrationPoints, MemberTargets(cell.screen.calibration, block));
}

std::optional<Matrix4> CompositeDeviceRegistry::DefaultMemberMatrix(const std::u16string& serial) const {
    const auto cell = FindMemberCell(serial);
    return cell ? DefaultMemberMatrix(*cell) : std::nullopt;
}

bool CompositeDeviceRegistry::SendSingleScreenConfig(const std::u16string& serial,
                                                     const std::optional<Matrix4>& transform) {
    const auto cell = FindMemberCell(serial);
    if (!cell) return false;
    // A given transform wins over the default one.
    const std::optional<Matrix4> matrix = transform ? transform : DefaultMemberMatrix(*cell);
    // Nothing is sent when there is no matrix or any entry is NaN or infinite.
    if (!matrix || !std::all_of(matrix->begin(), matrix->end(), [](double v) { return std::isfinite(v); })) {
        links_.logError(FormatString(" no usable calibration matrix for [%s]\n", WideStringToString(serial).c_str()));
        return false;
    }
    const PhysicalScreenCalibration& c = cell->screen.calibration;
    // The record carries the absolute row and column, the matrix and the region as left, right,
    // top, bottom.
    const ScreenCalibrationRecord record{c.rowInMatrix,
                                         c.colInMatrix,
                                         *matrix,
                                         {c.leftInMonitor, c.rightInMonitor, c.topInMonitor, c.bottomInMonitor}};
    // The screen's virtual digitizer id goes with the record.
    links_.send(EncodeSetSingleScreenCfg(serial, record, cell->screen.virtualDigitizerId));
    return true;
}

}  // namespace KX_MT_Service
