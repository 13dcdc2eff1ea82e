// The "ui_command" requests of SDK user-interface clients.
#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/system/ScreenGeometry.h"
#include "service/core/ServiceContext.h"
#include "service/facade/ConfigStores.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/facade/SettingsStore.h"

namespace KX_MT_Service {

namespace {

// Command numbers a UI client sends; OnUiCommand dispatches on them, and any other number, such as
// 0 or 10, is dropped without a reply.
enum UiCommand : std::int32_t {
    kBeginCalibration = 1,
    kFinishCalibration = 2,
    kRequestDeviceInfo = 3,
    kRescaleDevice = 4,
    kResetCalibration = 5,
    kReadOptions = 6,
    kWriteOptions = 7,
    kQueryDeviceScaled = 8,
    kMarkDeviceScaled = 9,
};

// Values of argument 2 of a finish-calibration request; RunFinishCalibration picks its path by
// them, and BeginCalibration and ResetCalibration reach the same three kinds of device in the
// order single screen, composite, grid.
constexpr std::int32_t kSingleScreenLayout = 0;
constexpr std::int32_t kMultiDisplayLayout = 1;
constexpr std::int32_t kCompositeLayout = 2;
// Two leading values, then four measured points.
constexpr std::size_t kMeasuredElements = 10;
// WriteOptions reads exactly this many values: tuio flag, host, UDP port, flash flag, TCP port,
// data, simulation and the inverted auto-scale flag; fewer are answered with 1, and extra ones are
// ignored.
constexpr std::size_t kOptionCount = 8;
// DefaultCellCalibrations splits this span evenly among grid rows and columns; with 2 columns,
// column 1 starts at 32768 / 2 = 16384.
constexpr std::int32_t kOutputSpan = 32768;

// Reply status convention used by every command: 0 for success, 1 for failure.
std::int32_t Status(bool ok) {
    return ok ? 0 : 1;
}

// False both for no arguments and for an argument 0 that does not convert to text, so callers
// answer either case with a bare failure status.
bool FirstSerial(const UiArguments& arguments, std::string& serial) {
    return !arguments.empty() && ArgumentToString(arguments[0], serial);
}

// A grid cell of a finished calibration: row, column and four points.
bool ReadCell(const UiArgument& argument, SubDisplayScreen& cell) {
    UiArguments values;
    // Ten elements are needed: row, column and four x,y pairs; elements after the tenth are
    // ignored.
    if (!ArgumentToArray(argument, values) || values.size() < kMeasuredElements) {
        return false;
    }
    if (!ArgumentToInt(values[0], cell.row) || !ArgumentToInt(values[1], cell.col)) {
        return false;
    }
    // Point k comes from elements 2 + 2k and 3 + 2k, so point 3 reads elements 8 and 9, the last
    // two of the ten.
    for (std::size_t k = 0; k < cell.points.size(); ++k) {
        if (!ArgumentToInt(values[2 + 2 * k], cell.points[k].x) || !ArgumentToInt(values[3 + 2 * k], cell.points[k].y)) {
            return false;
        }
    }
    return true;
}

// Both integers and doubles count as numbers here; the tests show a double is read truncated, so
// 4000.9 becomes 4000.
bool IsNumber(const UiArgument& argument) {
    return std::holds_alternative<std::int32_t>(argument.value) || std::holds_alternative<double>(argument.value);
}

bool IsText(const UiArgument& argument) { return std::holds_alternative<std::string>(argument.value); }

// Null when the argument is not a nested list, which the callers turn into a kind error.
const UiArguments* ListOf(const UiArgument& argument) { return std::get_if<UiArguments>(&argument.value); }

// The numbers a calibration reads from a list: its elements from `first` to
// `last`, those that are given.
std::string NumbersKindError(const UiArguments& list, std::size_t first, std::size_t last, const std::string& what) {
    // Bounded by both `last` and the list size, so a short list is checked only as far as it goes
    // and its length is left to the command; a nine-element list checks indices 2 to 8. The first
    // offending index is the one named.
    for (std::size_t i = first; i <= last && i < list.size(); ++i) {
        if (!IsNumber(list[i])) return "value " + std::to_string(i) + " of " + what + " is not a number";
    }
    return {};
}

// Why a value the command reads, where it is given, is of the wrong kind; ""
// when none is. Such a request is dropped without a reply, as the server drops
// any request whose arguments are of the wrong kind. Counts are the command's
// own business: too few values are answered as failures.
std::string UiCommandKindError(std::int32_t command, const UiArguments& arguments) {
    // A missing argument yields no error; only a given argument of the wrong kind does.
    const auto text = [&](std::size_t i) -> std::string {
        return i < arguments.size() && !IsText(arguments[i]) ? "argument " + std::to_string(i) + " is not a text"
                                                             : std::string();
    };
    const auto number = [&](std::size_t i) -> std::string {
        return i < arguments.size() && !IsNumber(arguments[i]) ? "argument " + std::to_string(i) + " is not a number"
                                                               : std::string();
    };
    switch (command) {
    case kBeginCalibration:
    case kRescaleDevice:
    case kQueryDeviceScaled:
    case kMarkDeviceScaled:
        // These four commands read only argument 0 as the serial, so later arguments of any kind
        // are not checked.
        return text(0);
    case kWriteOptions: {
        // With fewer than eight values nothing is checked here; WriteOptions answers the short
        // request with 1.
        if (arguments.size() < kOptionCount) return {};
        for (std::size_t i = 0; i < kOptionCount; ++i) {
            // Index 1 is the host and must be text; every other option must be a number.
            std::string error = i == 1 ? text(i) : number(i);
            if (!error.empty()) return error;
        }
        return {};
    }
    case kFinishCalibration: {
        // The kind is checked before anything else, since it decides whether further arguments are
        // read at all.
        if (std::string error = number(0); !error.empty()) return error;
        std::int32_t kind = -1;
        // Only kind 0 reads more arguments; kind 1 and unknown kinds take none, so nothing further
        // is checked for them.
        if (arguments.empty() || !ArgumentToInt(arguments[0], kind) || kind != 0) return {};
        for (std::string error : {text(1), number(2)}) {
            if (!error.empty()) return error;
        }
        // With fewer than four arguments RunFinishCalibration rejects the request itself and
        // answers 1.
        if (arguments.size() < 4) return {};
        const UiArguments* points = ListOf(arguments[3]);
        if (points == nullptr) return "argument 3 is not a list";
        // Elements 2 to 9 of argument 3 hold the four measured points; elements 0 and 1 are not
        // read on the single-screen and composite paths, so their kinds are not checked.
        if (std::string error = NumbersKindError(*points, 2, kMeasuredElements - 1, "argument 3"); !error.empty()) {
            return error;
        }
        std::int32_t layout = -1;
        // On the grid layout every argument from 3 on, argument 3 included, is read as a cell, so
        // each must be a list whose elements 0 to 9 are numbers.
        if (!ArgumentToInt(arguments[2], layout) || layout != kMultiDisplayLayout) return {};
        for (std::size_t i = 3; i < arguments.size(); ++i) {
            const UiArguments* cell = ListOf(arguments[i]);
            if (cell == nullptr) return "argument " + std::to_string(i) + " is not a list";
            const std::string what = "argument " + std::to_string(i);
            if (std::string error = NumbersKindError(*cell, 0, kMeasuredElements - 1, what); !error.empty()) {
                return error;
            }
        }
        return {};
    }
    default:
        return {};
    }
}

}  // namespace

// Starts from the default points and lets GetReferencePoints overwrite them under settingsLock_,
// so the defaults are what is returned if it leaves them unchanged.
ReferencePoints ServiceContext::ConfiguredPoints() const {
    std::lock_guard<std::mutex> guard(settingsLock_);
    ReferencePoints points = DefaultReferencePoints();
    GetReferencePoints(points);
    return points;
}

// Kinds are checked before any command runs: a request with a wrongly typed value is reported and
// gets no reply at all, not even a failure status, and no state is touched.
void ServiceContext::OnUiCommand(ClientSocket client, std::int32_t command, const UiArguments& arguments) {
    if (const std::string error = UiCommandKindError(command, arguments); !error.empty()) {
        refusedCommands_.Report("ui kind " + std::to_string(command),
                                " dropped request ui_command %d from client %d: %s\n", command, client,
                                error.c_str());
        return;
    }
    std::string serial;
    switch (command) {
    case kBeginCalibration: {
        // Without arguments the reply is empty rather than a status, unlike the other commands.
        if (arguments.empty()) {
            SendReplyToUiClient({}, client, command);
            return;
        }
        // The display rotation is queried whether or not the begin succeeded; in the tests a
        // display turned 180 degrees answers {1, 2} when no device is open.
        const bool begun = FirstSerial(arguments, serial) && BeginCalibration(serial);
        int rotation = 0;
        // Reset to 0 after a failed query, as the call may have written into `rotation`.
        if (!QueryDisplayOrientation(rotation)) {
            rotation = 0;
        }
        SendReplyToUiClient({Status(begun), rotation}, client, command);
        return;
    }
    case kFinishCalibration:
        {
            // Leaves the single-screen mode that BeginCalibration set on the composite before
            // finishing, whether or not finishing then succeeds.
            std::lock_guard<std::mutex> guard(compositeLock_);
            if (compositeScreen_) {
                compositeScreen_->SetSingleScreenMode(false);
            }
        }
        SendReplyToUiClient({Status(FinishCalibration(arguments))}, client, command);
        return;
    case kRequestDeviceInfo:
        // The information follows as a device description to every client.
        if (!RequestDeviceInfo()) {
            // Only failure gets a direct reply; on success this command sends nothing itself.
            SendReplyToUiClient({Status(false)}, client, command);
        }
        return;
    case kRescaleDevice:
        // Without a serial the reply is a bare failure status; with one, the serial is echoed
        // after the status.
        if (!FirstSerial(arguments, serial)) {
            SendReplyToUiClient({Status(false)}, client, command);
            return;
        }
        SendReplyToUiClient({Status(RescaleDevice(serial)), serial}, client, command);
        return;
    case kResetCalibration:
        SendReplyToUiClient({Status(ResetCalibration())}, client, command);
        return;
    case kReadOptions:
        // ReadOptions builds the whole reply, status included.
        SendReplyToUiClient(ReadOptions(), client, command);
        return;
    case kWriteOptions:
        // WriteOptions already returns the 0/1 status code, so it is sent as is.
        SendReplyToUiClient({WriteOptions(arguments)}, client, command);
        return;
    case kQueryDeviceScaled: {
        if (!FirstSerial(arguments, serial)) {
            SendReplyToUiClient({Status(false)}, client, command);
            return;
        }
        bool scaled = false;
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            // The settings store is keyed by the wide form of the serial, read under
            // settingsLock_.
            scaled = IsDeviceScaled(StringToWideString(serial));
        }
        SendReplyToUiClient({Status(scaled)}, client, command);
        return;
    }
    case kMarkDeviceScaled:
        if (!FirstSerial(arguments, serial)) {
            SendReplyToUiClient({Status(false)}, client, command);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            MarkDeviceScaled(StringToWideString(serial));
        }
        // Marking always answers success once a serial is given.
        SendReplyToUiClient({Status(true)}, client, command);
        return;
    // Unknown commands get no reply, matching dropped requests.
    default:
        return;
    }
}

// Saves the current single-screen calibration into savedCalibration_ and sets the identity so
// points are measured raw; RestoreCalibration puts the saved one back. Without a single screen it
// returns false and leaves savedCalibration_ as it was.
bool ServiceContext::ClearSingleScreenCalibration() {
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!singleScreen_) {
        return false;
    }
    savedCalibration_ = singleScreen_->Output().Transform().Calibration();
    singleScreen_->Output().Transform().SetCalibration(kIdentityCalibration);
    return true;
}

// Tries the single screen first, then a composite that has screens, then an open grid configured
// for this serial; the first one present is prepared and the rest are not touched.
bool ServiceContext::BeginCalibration(const std::string& serial) {
    if (ClearSingleScreenCalibration()) {
        return true;
    }
    bool composite = false;
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_ && compositeScreen_->HasScreens()) {
            // Only this member is merged while it is measured, in its own coordinates.
            compositeScreen_->SetCurrentDevice(serial);
            compositeScreen_->SetSingleScreenMode(true);
            composite = true;
        }
    }
    if (composite) {
        const ReferencePoints configured = ConfiguredPoints();
        // Mapping the configured points onto themselves gives a mapping that leaves points in
        // place, so the member reports its own coordinates while it is measured.
        CalibrateCompositeMember({configured, configured}, serial);
        return true;
    }
    MultiDisplayScreenConfig grid;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        // Without a grid entry for this serial the begin fails before the device is touched.
        if (!MultiDisplayScreenConfigSet::FindBySerial(grid, GetGestureServerHost().Config().MultiDisplayConfigs(),
                                                       StringToWideString(serial))) {
            return false;
        }
    }
    // settingsLock_ is released before deviceLock_ is taken, so the two are never held together
    // here.
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!multiDisplayManager_ || !multiDisplayManager_->IsOpen()) {
        return false;
    }
    // The result of setting the default cells is ignored; the begin counts as done once the
    // manager is open.
    multiDisplayManager_->SetSubDisplayCalibrations(DefaultCellCalibrations(grid.totalRows, grid.totalCols));
    return true;
}

bool ServiceContext::RestoreCalibration() {
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!singleScreen_) {
        return false;
    }
    // Reports whether SetCalibration took the saved calibration.
    return singleScreen_->Output().Transform().SetCalibration(savedCalibration_);
}

// Gives each cell the default points shrunk into its share of kOutputSpan; with 2 columns, a
// default x of 8192 in column 1 becomes 8192 / 2 + 1 * 32768 / 2 = 4096 + 16384 = 20480.
SubDisplayMap ServiceContext::DefaultCellCalibrations(std::int32_t rows, std::int32_t columns) {
    SubDisplayMap cells;
    // Non-positive counts give an empty map and keep the divisions below from dividing by zero.
    if (rows <= 0 || columns <= 0) {
        return cells;
    }
    const ReferencePoints defaults = DefaultReferencePoints();
    for (std::int32_t row = 0; row < rows; ++row) {
        for (std::int32_t column = 0; column < columns; ++column) {
            SubDisplayScreen cell;
            cell.row = row;
            cell.col = column;
            for (std::size_t k = 0; k < defaults.size(); ++k) {
                cell.points[k].x = defaults[k].x / columns + column * kOutputSpan / columns;
                cell.points[k].y = defaults[k].y / rows + row * kOutputSpan / rows;
            }
            // Keyed by (row, column), one entry per cell.
            cells.emplace(GridCell{row, column}, cell);
        }
    }
    return cells;
}

bool ServiceContext::ResetCalibration() {
    // Pairs the configured points with the defaults; every path below uses this pair.
    const CalibrationPoints points{ConfiguredPoints(), DefaultReferencePoints()};
    // The calibration step takes the device lock itself.
    if (ClearSingleScreenCalibration()) {
        return CalibrateSingleScreen(points);
    }
    std::u16string gridSerial;
    {
        // The grid serial is read under deviceLock_, which is released before the settings are
        // searched.
        std::lock_guard<std::mutex> guard(deviceLock_);
        if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) {
            gridSerial = multiDisplayManager_->Serial();
        }
    }
    if (!gridSerial.empty()) {
        MultiDisplayScreenConfig grid;
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            if (!MultiDisplayScreenConfigSet::FindBySerial(grid, GetGestureServerHost().Config().MultiDisplayConfigs(),
                                                           gridSerial)) {
                return false;
            }
        }
        // CalibrateGrid also stores the default cells in the configuration when the device accepts
        // them.
        return CalibrateGrid(gridSerial, DefaultCellCalibrations(grid.totalRows, grid.totalCols));
    }
    // The serial list is copied under compositeLock_ so that the lock is not held while each
    // member is calibrated, since CalibrateCompositeMember takes it itself.
    std::vector<std::string> members;
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_) {
            members = compositeScreen_->ListDeviceSerials();
        }
    }
    bool all = true;
    for (const std::string& member : members) {
        // The call comes before `&& all` so that every member is tried even after one fails; with
        // no members, or no device at all, the reset reports success.
        all = CalibrateCompositeMember(points, member) && all;
    }
    return all;
}

// Sends the cells to the open grid, reports each cell it refused by configured name, row and
// column, and stores the cells in the configuration only when the device accepted them.
bool ServiceContext::CalibrateGrid(const std::u16string& serial, const SubDisplayMap& cells) {
    bool accepted = false;
    std::vector<RefusedSubDisplay> refused;
    std::u16string open;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) {
            open = multiDisplayManager_->Serial();
            accepted = multiDisplayManager_->SetSubDisplayCalibrations(cells, &refused);
        }
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    ServiceConfig& config = GetGestureServerHost().Config();
    if (!refused.empty()) {
        std::u16string name;
        // The name is looked up by the open device's serial, not the `serial` argument, and its
        // result is ignored, so the name may stay empty.
        config.MultiDisplayConfigs().FindConfigName(open, name);
        for (const RefusedSubDisplay& cell : refused) {
            RefuseSentCalibration(cell.fault,
                                  CellCalibrationPlace(WideStringToString(name), cell.cell.first, cell.cell.second));
        }
    }
    return accepted && config.UpdateSubDisplayCalibration(serial, cells);
}

bool ServiceContext::RequestDeviceInfo() {
    // Device descriptions arrive later through OnDeviceInfo, with `this` passed as the user
    // pointer.
    const DeviceInfoCallback callback = [](const DeviceInfoRecord& record, void* user) { OnDeviceInfo(record, user); };
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        if (singleScreen_) {
            // With a single screen, registering the callback is the whole request and it counts as
            // success.
            singleScreen_->SetDeviceInfoCallback(callback, this);
            return true;
        }
    }
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_ && compositeScreen_->HasScreens()) {
            // For a composite the result of reading every member's information is the result.
            return compositeScreen_->ReadAllDeviceInfo(callback, this);
        }
    }
    // The grid describes itself as well, but the request counts as failed.
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (multiDisplayManager_) {
        multiDisplayManager_->SetDeviceInfoCallback(callback, this);
    }
    return false;
}

// A single screen is rescaled whatever the serial; a composite only when it holds this serial;
// otherwise the grid's light levels are reset, and without a grid this fails.
bool ServiceContext::RescaleDevice(const std::string& serial) {
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        if (singleScreen_) {
            // A nonzero result from StartGetMaxLight counts as success.
            return singleScreen_->StartGetMaxLight() != 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_ && compositeScreen_->ContainsSerial(StringToWideString(serial))) {
            return compositeScreen_->RescaleBySerial(serial);
        }
    }
    std::lock_guard<std::mutex> guard(deviceLock_);
    return multiDisplayManager_ && multiDisplayManager_->ResetLightLevels();
}

bool ServiceContext::FinishCalibration(const UiArguments& arguments) {
    // Raw capture on the single screen restarts after every finish, successful or not.
    const bool finished = RunFinishCalibration(arguments);
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (singleScreen_) {
        singleScreen_->StartSerialRawCapture();
    }
    return finished;
}

bool ServiceContext::RunFinishCalibration(const UiArguments& arguments) {
    std::int32_t kind = -1;
    if (arguments.empty() || !ArgumentToInt(arguments[0], kind)) {
        refusedCommands_.Report("calibration kind", " ui calibration finish without its kind\n");
        return false;
    }
    // Kind 1 takes back the calibration saved at the begin; kinds other than 0 and 1 fail without
    // a report.
    if (kind == 1) {
        return RestoreCalibration();
    }
    if (kind != 0) {
        return false;
    }
    std::string serial;
    std::int32_t layout = -1;
    UiArguments elements;
    // Needs the kind, serial, layout and a points list of at least ten elements; shorter input is
    // reported and answered 1.
    if (arguments.size() < 4 || !ArgumentToString(arguments[1], serial) || !ArgumentToInt(arguments[2], layout) ||
        !ArgumentToArray(arguments[3], elements) || elements.size() < kMeasuredElements) {
        refusedCommands_.Report("calibration arguments", " ui calibration finish: arguments incomplete, rejected\n");
        return false;
    }
    switch (layout) {
    case kSingleScreenLayout:
    case kCompositeLayout: {
        CalibrationPoints points;
        points.reference = ConfiguredPoints();
        // The k-th measured point goes into slot order[k]; with order {2, 0, 3, 1} the first point
        // fills slot 2 and the second fills slot 0.
        const std::array<std::int32_t, 4> order = CornerOrder();
        for (std::size_t k = 0; k < 4; ++k) {
            ReferencePoint measured;
            if (!ArgumentToInt(elements[2 + 2 * k], measured.x) || !ArgumentToInt(elements[3 + 2 * k], measured.y)) {
                refusedCommands_.Report("calibration point",
                                        " ui calibration finish: point %zu is not a number, rejected\n", k);
                return false;
            }
            points.measured[static_cast<std::size_t>(order[k])] = measured;
        }
        // The composite path calibrates only the member named by the serial.
        return layout == kSingleScreenLayout ? CalibrateSingleScreen(points) : CalibrateCompositeMember(points, serial);
    }
    case kMultiDisplayLayout: {
        SubDisplayMap cells;
        // Argument 3, already read as the points list above, is also the first cell here, and
        // every later argument is one more cell.
        for (std::size_t i = 3; i < arguments.size(); ++i) {
            SubDisplayScreen cell;
            if (!ReadCell(arguments[i], cell)) {
                refusedCommands_.Report("calibration cell",
                                        " ui calibration finish: cell %zu is not a row, a column and four points\n", i);
                return false;
            }
            // The first entry of a cell holds.
            cells.emplace(GridCell{cell.row, cell.col}, cell);
        }
        // An unreadable cell rejects the whole request before anything is sent to the device.
        return CalibrateGrid(StringToWideString(serial), cells);
    }
    default:
        return false;
    }
}

// Solves the mapping from the measured quad onto the reference quad; a failed solve or any
// non-finite entry, as collinear points give in the tests, fails and leaves `matrix` untouched.
bool ServiceContext::ComputeCalibration(const CalibrationPoints& points, CalibrationMatrix& matrix) {
    QuadMapping mapping;
    const ReferencePoints& from = points.measured;
    const ReferencePoints& to = points.reference;
    mapping.SetSourceQuad(from[0].x, from[0].y, from[1].x, from[1].y, from[2].x, from[2].y, from[3].x, from[3].y);
    mapping.SetTargetQuad(to[0].x, to[0].y, to[1].x, to[1].y, to[2].x, to[2].y, to[3].x, to[3].y);
    if (!ComputeQuadMapping(mapping) || !AllFinite(mapping.Result())) {
        return false;
    }
    matrix = mapping.Result();
    return true;
}

bool ServiceContext::CalibrateSingleScreen(const CalibrationPoints& points) {
    CalibrationMatrix matrix{};
    // The matrix is applied only when it could be computed.
    return ComputeCalibration(points, matrix) && ApplyCalibrationMatrix(matrix);
}

// Computes the matrix, places the member at its row and column, and lets
// CheckSentMemberCalibration refuse it before any state changes; the member is then saved to
// settings and set on the composite.
bool ServiceContext::CalibrateCompositeMember(const CalibrationPoints& points, const std::string& serial) {
    PhysicalScreenConfig screen;
    if (!ComputeCalibration(points, screen.calibration.matrix)) {
        return false;
    }
    screen.serialNumber = StringToWideString(serial);
    const DevicePlace place = FindDevicePlace(screen.serialNumber);
    screen.calibration.rowInMatrix = place.row;
    screen.calibration.colInMatrix = place.column;
    screen.monitorIndex = -1;
    if (!CheckSentMemberCalibration(screen)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        // A member without a configured digitizer id is calibrated all the same.
        if (!compositeScreen_ || compositeScreen_->FindScreen(serial) == nullptr) {
            return false;
        }
        screen.virtualDigitizerId = compositeScreen_->GetVirtualDigitizerId(serial);
    }
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        SaveScreenCalibration(screen);
    }
    // compositeLock_ was released while the settings were saved, so the composite is checked again
    // before it is updated.
    std::lock_guard<std::mutex> guard(compositeLock_);
    if (compositeScreen_) {
        compositeScreen_->SetScreenCalibration(screen);
    }
    return true;
}

// Replies a 0 status, then the eight options in WriteOptions' order; the last is inverted, so a
// stored enable_auto_scale of 1 is sent as 0.
UiReplyValues ServiceContext::ReadOptions() {
    ServiceSettings settings;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        FillSettings(settings);
    }
    std::string host;
    GetSettingsHost(settings, host);
    // The host is logged through OutsideText.
    GetErrorLog().Log("UICT_GET_OPTIONS Param: %d %s %d %d %d %d %d %d \n", settings.tuio_support,
                      OutsideText(host).c_str(), settings.udp_port, settings.flash_tuio_support, settings.tcp_port,
                      settings.data, settings.enable_mouse_key_simulation, settings.enable_auto_scale);
    return {0,
            settings.tuio_support,
            host,
            settings.udp_port,
            settings.flash_tuio_support,
            settings.tcp_port,
            settings.data,
            settings.enable_mouse_key_simulation,
            settings.enable_auto_scale == 0 ? 1 : 0};
}

// Returns 0 or 1: every value is read first, then, under settingsChangeLock_, the current settings
// are read, changed and applied as one step, so two writes cannot interleave; settingsLock_ is
// held only while reading.
std::int32_t ServiceContext::WriteOptions(const UiArguments& arguments) {
    if (arguments.size() < kOptionCount) {
        return 1;
    }
    std::int32_t tuio = 0;
    std::string host;
    std::int32_t udpPort = 0;
    std::int32_t flash = 0;
    std::int32_t tcpPort = 0;
    std::int32_t data = 0;
    std::int32_t simulation = 0;
    std::int32_t noAutoScale = 0;
    if (!ArgumentToInt(arguments[0], tuio) || !ArgumentToString(arguments[1], host) ||
        !ArgumentToInt(arguments[2], udpPort) || !ArgumentToInt(arguments[3], flash) ||
        !ArgumentToInt(arguments[4], tcpPort) || !ArgumentToInt(arguments[5], data) ||
        !ArgumentToInt(arguments[6], simulation) || !ArgumentToInt(arguments[7], noAutoScale)) {
        refusedCommands_.Report("options kind", " UICT_SET_OPTIONS: argument of the wrong kind, rejected\n");
        return 1;
    }
    std::lock_guard<std::mutex> change(settingsChangeLock_);
    ServiceSettings settings;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        FillSettings(settings);
    }
    // The host is set first, so a host that is too long, such as 32 bytes in the tests, is refused
    // before any field changes.
    if (!SetSettingsHost(settings, host)) {
        refusedCommands_.Report("options host", " UICT_SET_OPTIONS: host too long, rejected\n");
        return 1;
    }
    settings.tuio_support = tuio;
    settings.udp_port = udpPort;
    settings.flash_tuio_support = flash;
    settings.tcp_port = tcpPort;
    settings.data = data;
    settings.enable_mouse_key_simulation = simulation;
    // Inverted as in ReadOptions: a 0 from the client turns auto-scale on.
    settings.enable_auto_scale = noAutoScale == 0 ? 1 : 0;
    GetErrorLog().Log("UICT_SET_OPTIONS Param: %d %s %d %d %d %d %d %d \n", settings.tuio_support,
                      OutsideText(host).c_str(), settings.udp_port, settings.flash_tuio_support, settings.tcp_port,
                      settings.data, settings.enable_mouse_key_simulation, settings.enable_auto_scale);
    // ApplyNewSettings decides the answer; in the tests a UDP port of 70000 passes every check
    // above and is refused here.
    return Status(ApplyNewSettings(settings));
}

}  // namespace KX_MT_Service
