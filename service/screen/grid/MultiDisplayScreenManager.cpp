/*
 * Runs one touch frame split into a grid of sub-displays. Open picks the first listed frame whose
 * serial is configured, opens its screen object, builds one cell per grid position with a virtual
 * digitizer and two matrices, and hooks OnScreenPoint. Each point is placed in a cell by
 * coordinate ranges over a 32768-wide span and mapped through the cell's screen matrix to x/y and
 * its cell matrix to x2/y2. RoutePoint sends it to that cell's digitizer, tracking each contact in
 * held_ so one that crosses digitizers ends on the old and starts on the new. cellLock_ guards
 * cells_ against the screen's point thread.
 */
#include "service/screen/grid/MultiDisplayScreenManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/notifier/Notifier.h"
#include "commonlib/config/CompositeScreenConfig.h"

namespace KX_MT_Service {

namespace {

// Coordinate span of each axis; cell sizes and offsets divide it by the grid totals.
constexpr std::int32_t kSpan = 32768;
constexpr const char* kNoGridText = "The totalRow and totalCol of multi_display_screen cannot be unspecified or \"0\".";

std::int32_t RoundToInt(double value) {
    value += 0.5;
    if (!std::isfinite(value)) return 0;
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, kLow, kHigh));
}

// (x, y) read as unsigned values, through the matrix, +0.5 and truncated; a
// point the matrix has no image for keeps its place.
void MapThrough(const Matrix4& m, std::int32_t x, std::int32_t y, std::int32_t& outX, std::int32_t& outY) {
    double mappedX = 0, mappedY = 0;
    // Read as unsigned, a coordinate of -1 enters the matrix as 4294967295.
    if (!ApplyMatrix(m, static_cast<double>(static_cast<std::uint32_t>(x)),
                     static_cast<double>(static_cast<std::uint32_t>(y)), mappedX, mappedY)) {
        // When ApplyMatrix fails, the raw coordinates pass through unchanged.
        outX = x;
        outY = y;
        return;
    }
    outX = RoundToInt(mappedX);
    outY = RoundToInt(mappedY);
}

// Builds the matrix that takes the source reference points onto the target ones; out is untouched
// on failure.
bool QuadMatrix(const ReferencePoints& source, const ReferencePoints& target, Matrix4& out) {
    QuadMapping mapping;
    if (!SetQuadPoints(PointListOf(source), mapping, PointListOf(target))) return false;
    out = mapping.Result();
    return true;
}

// Only these types are tracked per contact in RoutePoint; frame markers and any other type pass
// straight through.
bool IsContact(std::int32_t type) { return type == kTouchDown || type == kTouchMove || type == kTouchUp; }

}  // namespace

MultiDisplayScreenManager::MultiDisplayScreenManager(ScreenObjectServices& services, TouchFrameDirectory& frames,
                                                     platform::Notifier* notifier)
    : services_(services), frames_(frames), notifier_(notifier) {}

// Closing here closes every cell digitizer before the services object is left behind.
MultiDisplayScreenManager::~MultiDisplayScreenManager() { Close(); }

// OnScreenPoint drops every point while the callback is null.
void MultiDisplayScreenManager::SetPointCallback(MultiDisplayPointCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
}

void MultiDisplayScreenManager::SetConfigSet(const MultiDisplayScreenConfigSet& set) { configSet_ = set; }

MultiDisplayScreenConfigSet MultiDisplayScreenManager::ConfigSet() const { return configSet_; }

void MultiDisplayScreenManager::SetDisplayModes(const std::map<std::u16string, ScreenDisplayMode>& modes) {
    displayModes_ = modes;
}

// Fallback reference points for serials with no entry in the display modes.
void MultiDisplayScreenManager::SetDefaultExpectedPoints(const ReferencePoints& points) { defaultExpected_ = points; }

bool MultiDisplayScreenManager::IsOpen() const { return screen_ != nullptr; }

std::u16string MultiDisplayScreenManager::Serial() const { return serial_; }

bool MultiDisplayScreenManager::QueryOpenCapability() const { return screen_ && screen_->QueryOpenCapability(); }

// Only the first frame in list order with a configured serial is opened; if that open fails, later
// matching frames are not tried.
bool MultiDisplayScreenManager::Open(std::int32_t appStrategy) {
    for (const DeviceListEntry& entry : frames_.ListTouchFrames()) {
        if (IsConfiguredDevice(entry)) return OpenDevice(entry, appStrategy);
    }
    return false;
}

bool MultiDisplayScreenManager::IsConfiguredDevice(const DeviceListEntry& entry) {
    std::u16string serial;
    // A serial read failure is logged and counts as not configured.
    const int code = frames_.ReadSerial(entry.path, serial);
    if (code != 0) {
        GetErrorLog().LogError("query sn by path fail:\"%s\"\n", ErrorLogImpl::FormatSystemError(code).c_str());
        return false;
    }
    return configSet_.ContainsSerial(serial);
}

bool MultiDisplayScreenManager::OpenDevice(const DeviceListEntry& entry, std::int32_t appStrategy) {
    std::u16string serial;
    const int code = frames_.ReadSerial(entry.path, serial);
    if (code != 0) {
        GetErrorLog().LogError("query sn by path fail:\"%s\"\n", ErrorLogImpl::FormatSystemError(code).c_str());
        return false;
    }
    MultiDisplayScreenConfig config;
    if (!MultiDisplayScreenConfigSet::FindBySerial(config, configSet_, serial)) return false;
    // An already open manager returns success without reopening or changing its grid.
    if (screen_) return true;
    // A nonzero code and a null screen both fail; screen_ is reset so IsOpen stays false.
    if (services_.OpenCvScreenByPath(entry.path, appStrategy, screen_) != 0 || !screen_) {
        screen_.reset();
        return false;
    }

    // The config is applied only once the screen is open; an invalid grid leaves columnRanges_
    // empty, so count is 0, no cell is built and the callback is still hooked.
    ApplyConfig(config, serial);
    path_ = entry.path;
    // count is rows times columns; a 2 by 3 grid gives six cells, indexed row * columns + column.
    const std::size_t count =
        columnRanges_.empty() ? 0 : static_cast<std::size_t>(totalRows_) * static_cast<std::size_t>(totalColumns_);
    {
        std::lock_guard guard(cellLock_);
        // Cells are sized before they are filled, so a FindCell during setup finds a default cell
        // rather than indexing past the end.
        cells_.assign(count, MultiDisplayCell{});
    }
    for (std::int32_t i = 0; i < totalRows_ && count != 0; ++i) {
        for (std::int32_t j = 0; j < totalColumns_; ++j) {
            const std::int32_t index = i * totalColumns_ + j;
            MultiDisplayCell cell;
            // Respective grids give each cell its own digitizer index; every other grid asks for
            // digitizer 0 for each cell.
            const int digitizerIndex = respective_ == kRespective ? index : 0;
            if (services_.OpenVirtualDigitizerForScreen(cell.digitizer, digitizerIndex) != 0) {
                cell.digitizer.reset();
                // Close closes the digitizers already stored in cells_ and drops the screen.
                Close();
                return false;
            }
            const auto calibration = subDisplays_.find({i, j});
            const SubDisplayScreen* stored = calibration != subDisplays_.end() ? &calibration->second : nullptr;
            // A refusal is said where the stored calibrations are taken again
            // once the grid is open (UseStoredCalibrations).
            if (StoredCellMatrices(i, j, stored, cell.cellMatrix, cell.screenMatrix) != CalibrationFault::None) {
                // A refused calibration leaves the cell with the uncalibrated matrices
                // StoredCellMatrices wrote first.
                subDisplays_.erase({i, j});
            }
            std::lock_guard guard(cellLock_);
            cells_[static_cast<std::size_t>(index)] = std::move(cell);
        }
    }
    // The callback is hooked last, after every cell is in place.
    screen_->SetPointCallback(&MultiDisplayScreenManager::OnScreenPoint, this);
    return true;
}

void MultiDisplayScreenManager::ApplyConfig(const MultiDisplayScreenConfig& config, const std::u16string& serial) {
    serial_ = serial;
    totalRows_ = config.totalRows;
    totalColumns_ = config.totalCols;
    respective_ = config.respective;
    subDisplays_ = config.subDisplays;
    const auto mode = displayModes_.find(serial);
    // Reference points come from this serial's display mode, else from the default.
    expected_ = mode != displayModes_.end() ? mode->second.referencePoints : defaultExpected_;
    columnRanges_.clear();
    rowRanges_.clear();
    // Both totals must be in 1..kMaxGridSize; otherwise the totals are zeroed, which leaves no
    // ranges and makes ComputeCellMatrices refuse.
    const bool valid = totalRows_ > 0 && totalColumns_ > 0 && totalRows_ <= kMaxGridSize &&
                       totalColumns_ <= kMaxGridSize;
    if (!valid) {
        totalRows_ = 0;
        totalColumns_ = 0;
        cellWidth_ = 0;
        cellHeight_ = 0;
        // Never a blocking box: the service has no one to click it.
        GetErrorLog().LogError("%s\n", kNoGridText);
        if (notifier_ != nullptr) notifier_->Notify(platform::NoticeKind::Error, "ERROR", kNoGridText);
        return;
    }
    // With 3 columns, cellWidth is 10922 and the ranges are [0,10922), [10922,21844) and
    // [21844,INT32_MAX), so x = 32767 lands in column 2.
    cellWidth_ = kSpan / totalColumns_;
    cellHeight_ = kSpan / totalRows_;
    // The last range runs to the end, so the remainder of the division at the
    // far edge still belongs to a cell.
    constexpr std::int32_t kEnd = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t j = 0; j < totalColumns_; ++j) {
        columnRanges_.push_back({j * cellWidth_, j + 1 == totalColumns_ ? kEnd : (j + 1) * cellWidth_, j});
    }
    for (std::int32_t i = 0; i < totalRows_; ++i) {
        rowRanges_.push_back({i * cellHeight_, i + 1 == totalRows_ ? kEnd : (i + 1) * cellHeight_, i});
    }
}

void MultiDisplayScreenManager::Close() {
    // Returns at once when not open, so the destructor after an explicit Close does nothing.
    if (!screen_) return;
    // The device thread stops with its screen object, so no point is mapped
    // while the grid is taken down.
    screen_.reset();
    {
        std::lock_guard guard(cellLock_);
        for (MultiDisplayCell& cell : cells_) {
            // Each cell digitizer is closed once per cell, so a digitizer shared by all cells
            // loses one user per cell.
            if (cell.digitizer) services_.DetachAndCloseDigitizer(cell.digitizer);
        }
        cells_.clear();
    }
    serial_.clear();
    path_.clear();
    totalRows_ = 0;
    totalColumns_ = 0;
    cellWidth_ = 0;
    cellHeight_ = 0;
    columnRanges_.clear();
    rowRanges_.clear();
    // held_ is cleared without sending ups for contacts still down.
    held_.clear();
}

bool MultiDisplayScreenManager::ComputeCellMatrices(std::int32_t row, std::int32_t column,
                                                    const ReferencePoints& points, Matrix4& cellMatrix,
                                                    Matrix4& screenMatrix) const {
    // A zero total means no valid grid; the outputs stay as passed in.
    if (totalRows_ <= 0 || totalColumns_ <= 0) return false;
    // Multiplying before dividing keeps the offset exact: row 1 of 3 gives 10922.
    const std::int32_t rowOffset = row * kSpan / totalRows_;
    const std::int32_t columnOffset = column * kSpan / totalColumns_;
    // The expected points shrink by the totals and shift to the cell's offset; in a 2 by 2 grid,
    // cell (1,0) maps (32000, 32000) to (16000, 32384).
    ReferencePoints cellExpected = expected_;
    for (ReferencePoint& point : cellExpected) {
        point.x = point.x / totalColumns_ + columnOffset;
        point.y = point.y / totalRows_ + rowOffset;
    }
    Matrix4 screen{};
    if (!QuadMatrix(points, cellExpected, screen)) return false;
    // Grids that are neither blent nor respective keep the cell matrix passed in.
    Matrix4 cell = cellMatrix;
    // Blent: the cell matrix equals the screen matrix. Respective: the points map onto the full
    // expected points, across the cell's own display.
    if (respective_ == kBlent) {
        cell = screen;
    } else if (respective_ == kRespective && !QuadMatrix(points, expected_, cell)) {
        return false;
    }
    // Outputs are written only after every step succeeded, so a failure leaves both matrices as
    // passed in.
    screenMatrix = screen;
    cellMatrix = cell;
    return true;
}

bool MultiDisplayScreenManager::InGrid(const GridCell& cell) const {
    const auto [row, column] = cell;
    // Outside the grid is logged here, so callers only count it.
    if (row >= 0 && column >= 0 && row < totalRows_ && column < totalColumns_) return true;
    GetErrorLog().LogError("sub display [%d,%d] is outside the %d x %d grid\n", row, column, totalRows_,
                           totalColumns_);
    return false;
}

CalibrationFault MultiDisplayScreenManager::CheckSubDisplay(const GridCell& cell,
                                                            const SubDisplayScreen& calibration) const {
    return CheckCellCalibration(PointListOf(calibration.points), PointListOf(expected_), totalRows_, totalColumns_,
                                cell.first, cell.second);
}

void MultiDisplayScreenManager::UncalibratedCellMatrices(std::int32_t row, std::int32_t column, Matrix4& cellMatrix,
                                                         Matrix4& screenMatrix) const {
    // Starts from the default cell's matrices; only respective grids then get a cell matrix that
    // spreads the cell's slice over the full range.
    cellMatrix = MultiDisplayCell{}.cellMatrix;
    screenMatrix = MultiDisplayCell{}.screenMatrix;
    if (respective_ != kRespective || totalRows_ <= 0 || totalColumns_ <= 0) return;
    // The cell's part of the frame spread over the whole range of its display.
    ReferencePoints source = expected_;
    for (ReferencePoint& point : source) {
        point.x = point.x / totalColumns_ + column * kSpan / totalColumns_;
        point.y = point.y / totalRows_ + row * kSpan / totalRows_;
    }
    // If no matrix can be built, the default cell matrix stays.
    QuadMatrix(source, expected_, cellMatrix);
}

CalibrationFault MultiDisplayScreenManager::StoredCellMatrices(std::int32_t row, std::int32_t column,
                                                               const SubDisplayScreen* stored, Matrix4& cellMatrix,
                                                               Matrix4& screenMatrix) const {
    // The uncalibrated matrices are written first, so every return, a fault included, leaves
    // usable matrices; an absent or unset calibration is no fault.
    UncalibratedCellMatrices(row, column, cellMatrix, screenMatrix);
    if (stored == nullptr || IsUnsetSubDisplay(*stored)) return CalibrationFault::None;
    const CalibrationFault fault = CheckSubDisplay({row, column}, *stored);
    if (fault != CalibrationFault::None) return fault;
    Matrix4 cell = cellMatrix;
    Matrix4 screen = screenMatrix;
    // Points that pass the check but yield no matrix count as Degenerate.
    if (!ComputeCellMatrices(row, column, stored->points, cell, screen)) return CalibrationFault::Degenerate;
    cellMatrix = cell;
    screenMatrix = screen;
    return CalibrationFault::None;
}

// Each entry is applied or refused on its own; refused and unset entries put their cell back on
// uncalibrated matrices and leave subDisplays_.
bool MultiDisplayScreenManager::UseStoredCalibrations(const SubDisplayMap& calibrations,
                                                      std::vector<RefusedSubDisplay>& refused) {
    if (!screen_) return false;
    bool all = true;
    for (const auto& [key, calibration] : calibrations) {
        // Out-of-grid entries count as failure but are not added to refused.
        if (!InGrid(key)) {
            all = false;
            continue;
        }
        const auto [row, column] = key;
        Matrix4 cellMatrix, screenMatrix;
        const CalibrationFault fault = StoredCellMatrices(row, column, &calibration, cellMatrix, screenMatrix);
        if (fault != CalibrationFault::None) {
            refused.push_back({key, fault});
            all = false;
        }
        if (fault != CalibrationFault::None || IsUnsetSubDisplay(calibration)) {
            subDisplays_.erase(key);
        } else {
            subDisplays_[key] = calibration;
        }
        const std::size_t index = static_cast<std::size_t>(row * totalColumns_ + column);
        std::lock_guard guard(cellLock_);
        // cells_ may be empty when opening built no cells; such entries still changed subDisplays_
        // above.
        if (index >= cells_.size()) continue;
        cells_[index].cellMatrix = cellMatrix;
        cells_[index].screenMatrix = screenMatrix;
    }
    return all;
}

// All-or-nothing check: if any in-grid entry faults, nothing is applied and refused, when given,
// receives every fault.
bool MultiDisplayScreenManager::SetSubDisplayCalibrations(const SubDisplayMap& calibrations,
                                                          std::vector<RefusedSubDisplay>* refused) {
    if (!screen_) return false;
    std::vector<RefusedSubDisplay> folding;
    for (const auto& [key, calibration] : calibrations) {
        const auto [row, column] = key;
        // Out-of-grid entries are skipped here and counted as failures in the second pass.
        if (row < 0 || column < 0 || row >= totalRows_ || column >= totalColumns_) continue;
        if (const CalibrationFault fault = CheckSubDisplay(key, calibration); fault != CalibrationFault::None) {
            GetErrorLog().LogError("sub display [%d,%d] calibration refused: the matrix of its points %s\n", row,
                                   column, DescribeCalibrationFault(fault));
            folding.push_back({key, fault});
        }
    }
    if (!folding.empty()) {
        if (refused != nullptr) *refused = std::move(folding);
        return false;
    }
    bool all = true;
    for (const auto& [key, calibration] : calibrations) {
        const auto [row, column] = key;
        if (!InGrid(key)) {
            all = false;
            continue;
        }
        const std::size_t index = static_cast<std::size_t>(row * totalColumns_ + column);
        Matrix4 cellMatrix, screenMatrix;
        {
            std::lock_guard guard(cellLock_);
            if (index >= cells_.size()) continue;
            cellMatrix = cells_[index].cellMatrix;
            screenMatrix = cells_[index].screenMatrix;
        }
        // A degenerate result leaves both the cell and subDisplays_ unchanged.
        if (!ComputeCellMatrices(row, column, calibration.points, cellMatrix, screenMatrix)) {
            all = false;
            continue;
        }
        subDisplays_[key] = calibration;
        std::lock_guard guard(cellLock_);
        cells_[index].cellMatrix = cellMatrix;
        cells_[index].screenMatrix = screenMatrix;
    }
    return all;
}

void MultiDisplayScreenManager::ApplyScreenOptions(const ScreenOptions& options) {
    // Each of these pass-throughs does nothing, or reports false, while no screen is open.
    if (screen_) screen_->ApplyScreenOptions(options);
}

bool MultiDisplayScreenManager::SetDeviceInfoCallback(const DeviceInfoCallback& callback, void* user) {
    if (!screen_) return false;
    screen_->SetDeviceInfoCallback(callback, user);
    return true;
}

bool MultiDisplayScreenManager::ResetLightLevels() {
    return screen_ && screen_->ResetLightLevels();
}

bool MultiDisplayScreenManager::SetPhysicalSize(std::int32_t width, std::int32_t height) {
    std::lock_guard guard(cellLock_);
    // Opening fills the cells after the totals are set and closing empties
    // them first, so with cells present the totals hold.
    if (cells_.empty()) return false;
    for (MultiDisplayCell& cell : cells_) {
        if (!cell.digitizer) continue;
        if (respective_ == kRespective) {
            // Respective cells get an equal integer share: 1920 wide over 3 columns gives 640
            // each. Other grids give every cell the full size.
            cell.digitizer->SetPhysicalSize(width / totalColumns_, height / totalRows_);
        } else {
            cell.digitizer->SetPhysicalSize(width, height);
        }
    }
    return true;
}

bool MultiDisplayScreenManager::SetDigitizerOptions(const DigitizerOptions& options) {
    std::lock_guard guard(cellLock_);
    for (MultiDisplayCell& cell : cells_) {
        if (cell.digitizer) cell.digitizer->SetOptions(options);
    }
    // True whenever cells exist, even if none has a digitizer.
    return !cells_.empty();
}

void MultiDisplayScreenManager::ForwardFrameMarker(const MultiDisplayScreenPoint& marker) {
    std::lock_guard guard(cellLock_);
    std::vector<IDigitizerDevice*> reached;
    for (MultiDisplayCell& cell : cells_) {
        // Cells sharing one digitizer give it the marker once: every further
        // frame end would close an empty frame on it.
        if (!cell.digitizer || std::find(reached.begin(), reached.end(), cell.digitizer.get()) != reached.end()) {
            continue;
        }
        reached.push_back(cell.digitizer.get());
        cell.digitizer->OnTouch(marker.id, marker.type, marker.x, marker.y, marker.width, marker.height);
    }
}

const CellRange* MultiDisplayScreenManager::FindRange(const std::vector<CellRange>& ranges, std::int32_t value) {
    // Ranges are sorted by from; upper_bound finds the first range starting past value, so only
    // the one before it can hold value. With width 10922, value 10922 picks [10922, 21844).
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), value,
                                        [](std::int32_t v, const CellRange& range) { return v < range.from; });
    // A value below the first range, such as a negative one, has no cell.
    if (after == ranges.begin()) return nullptr;
    const CellRange& range = *(after - 1);
    return value < range.to ? &range : nullptr;
}

MultiDisplayCell MultiDisplayScreenManager::FindCell(std::int32_t x, std::int32_t y) const {
    const CellRange* column = FindRange(columnRanges_, x);
    const CellRange* row = FindRange(rowRanges_, y);
    if (column == nullptr || row == nullptr) return {};
    // A coordinate outside every range, or an empty grid, gives a default cell with no digitizer.
    const std::size_t index = static_cast<std::size_t>(row->index * totalColumns_ + column->index);
    std::lock_guard guard(cellLock_);
    return index < cells_.size() ? cells_[index] : MultiDisplayCell{};
}

MultiDisplayScreenPoint MultiDisplayScreenManager::MapPoint(const TouchPointData& record) const {
    MultiDisplayScreenPoint point;
    point.id = record.id;
    point.type = record.type;
    point.x = record.x;
    point.y = record.y;
    point.width = record.w;
    point.height = record.h;
    point.digitizer = record.digitizer;
    // Frame markers keep their raw values and the record's digitizer.
    if (record.type == kFrameBegin || record.type == kFrameEnd) return point;

    const MultiDisplayCell cell = FindCell(record.x, record.y);
    // x/y go through the screen matrix even when no cell was found, using the default cell's
    // matrix.
    MapThrough(cell.screenMatrix, record.x, record.y, point.x, point.y);
    if (!cell.digitizer) {
        GetErrorLog().LogError("find display digitizer fail\n");
        // With no cell digitizer, the point keeps the record's digitizer and its second
        // coordinates are not written.
        return point;
    }
    point.digitizer = cell.digitizer;
    // x2/y2 come from the cell matrix; the sizes pass through unscaled.
    MapThrough(cell.cellMatrix, record.x, record.y, point.x2, point.y2);
    point.width2 = record.w;
    point.height2 = record.h;
    return point;
}

void MultiDisplayScreenManager::RoutePoint(const TouchPointData& record, std::vector<MultiDisplayScreenPoint>& out) {
    MultiDisplayScreenPoint point = MapPoint(record);
    if (!IsContact(point.type)) {
        out.push_back(std::move(point));
        return;
    }
    const auto held = held_.find(point.id);
    // Digitizers are compared by pointer, so cells sharing one digitizer never split a contact.
    if (held != held_.end() && held->second.digitizer != point.digitizer) {
        // The contact left the digitizer that had it: it ends there, where it
        // was last, and starts afresh on the new one.
        MultiDisplayScreenPoint up = point;
        up.type = kTouchUp;
        up.digitizer = held->second.digitizer;
        up.x2 = held->second.x2;
        up.y2 = held->second.y2;
        up.width2 = held->second.width2;
        up.height2 = held->second.height2;
        out.push_back(std::move(up));
        held_.erase(held);
        // An up arriving on a new digitizer sends only the up to the old one; nothing reaches the
        // new one.
        if (point.type == kTouchUp) return;
        // A move or down on the new digitizer starts there as a down.
        point.type = kTouchDown;
    }
    if (point.type == kTouchUp) {
        held_.erase(point.id);
    } else {
        // The last second coordinates are kept so a later crossing lifts the contact where it last
        // was.
        held_[point.id] = {point.digitizer, point.x2, point.y2, point.width2, point.height2};
    }
    out.push_back(std::move(point));
}

// Static entry point given to the screen; user is the manager hooked in OpenDevice. One record can
// become two points, an up then a down, when a contact crosses digitizers.
void MultiDisplayScreenManager::OnScreenPoint(const TouchPointData& record, void* user) {
    auto* self = static_cast<MultiDisplayScreenManager*>(user);
    // Without a callback, points are neither mapped nor tracked in held_.
    if (self->callback_ == nullptr) return;
    std::vector<MultiDisplayScreenPoint> points;
    self->RoutePoint(record, points);
    for (const MultiDisplayScreenPoint& point : points) self->callback_(point, self->user_);
}

}  // namespace KX_MT_Service
