#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commonlib/loop/EventLoop.h"
#include "panel/calibration/CalibrationPoints.h"
#include "panel/calibration/CalibrationView.h"
#include "panel/calibration/ITool.h"
#include "panel/core/PanelTimers.h"
#include "platform/clock/Clock.h"

namespace KX_MT_Service {

inline constexpr std::uint32_t kCalibrationTargetTimeoutMs = 15000;
inline constexpr std::uint32_t kCalibrationResetPauseMs = 2000;
inline constexpr std::int32_t kCalibrationKeyEnter = 13;
inline constexpr std::int32_t kCalibrationKeyEsc = 27;

// Row, column and the four touches of one calibrated cell, in target order.
struct CalibrationCellRecord {
    std::int32_t row = 0;
    std::int32_t column = 0;
    CalibrationPoints touches{};
};

struct CalibrationGrid {
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    std::int32_t startRow = 0;
    std::int32_t startColumn = 0;
    // The cell after which calibration ends.
    std::int32_t endRows = 1;
    std::int32_t endColumns = 1;
};

struct CalibrationLinks {
    MessageDispatcher& bus;
    EventLoop& loop;
    platform::Clock& clock;
    CalibrationView& view;
    CalibrationTouchSource& touches;
};

// The full-screen calibration: borrows the frame over the bus, collects one
// held touch per target and cell, and publishes the touches when it ends
// with OK. Everything but OnTouchPoint runs on the event loop; bus messages
// and touches are posted there.
class CalibrationPresenter final : public ITool {
public:
    enum class Result { Running, Ok, Cancel };

    // `orientation` is the display's (0..3), nothing when it could not be had.
    CalibrationPresenter(const CalibrationLinks& links, std::u16string devicePath, std::u16string deviceName,
                         const CalibrationPoints& targets, std::optional<int> orientation);
    ~CalibrationPresenter() override;

    void SetWindowSize(int width, int height);
    void SetGrid(const CalibrationGrid& grid);
    // A cell of all zeros stands for the grid cell.
    void SetFixedCell(const CellRect& cell);
    void SetCaption(std::u16string caption);
    void SetTargets(const CalibrationPoints& targets, std::optional<int> orientation);
    // Narrows the edge margins for a grid of cells.
    void SetGridMargins(int rows, int columns);

    // Asks the bus for the frame; the rest follows the answer.
    void Start();
    void OnKey(std::int32_t key);
    // Any thread (the detection screen's).
    void OnTouchPoint(const TouchPointData& point);

    Result GetResult() const { return result_; }
    const CalibrationPoints& ShownTargets() const { return shownTargets_; }
    const CellRect& AcceptRect() const { return acceptRect_; }
    int TargetIndex() const { return targetIndex_; }

protected:
    void OnReplyOfRequestOpenDevice(const BusMessage& message) override;
    void OnDeviceClosed(const BusMessage& message) override;

private:
    void HandleReply(std::int32_t code);
    void HandleDeviceClosed(const std::u16string& name, std::int32_t reason);
    void StartCalibration();
    void FinishResetPause();
    void HandleTouch(const TouchPointData& point, std::uint64_t now);
    bool IsTouchAcceptable(std::uint64_t now, std::uint64_t downTime) const;
    void TakeAccepted();
    void AcceptTouch(std::int32_t x, std::int32_t y);
    bool NextCell();
    void UpdateCellLayout();
    void PresentTarget();
    void PlaceTargetMarker(int index);
    void RestartTargetTimer();
    void Cancel();
    void Ok();
    void CloseCalibrationScreen();
    void Finish(Result result);
    void Post(std::function<void()> task);

    CalibrationLinks links_;
    std::u16string devicePath_;
    std::u16string deviceName_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

    int windowWidth_ = 0;
    int windowHeight_ = 0;
    CalibrationGrid grid_;
    std::int32_t row_ = 0;
    std::int32_t column_ = 0;
    CellRect fixedCell_;
    CellRect cell_;
    std::u16string caption_ = u"Press \"Esc\" to quit calibration";

    CalibrationPoints shownTargets_{};
    std::array<double, 8> normalisedTargets_{};

    int targetIndex_ = 0;
    CalibrationCellRecord current_;
    std::map<std::pair<std::int32_t, std::int32_t>, CalibrationCellRecord> finished_;

    bool armed_ = false;
    bool acceptedInFrame_ = false;
    bool touchPromptShown_ = false;
    std::uint64_t targetShownMs_ = 0;
    double marginX_ = 0.0625;
    double marginY_ = 0.0625;
    CellRect acceptRect_;
    std::map<std::int32_t, TouchPointData> live_;
    std::map<std::int32_t, std::uint64_t> downTimes_;
    std::map<std::int32_t, TouchPointData> accepted_;

    bool escAllowed_ = false;
    bool screenOpen_ = false;
    Result result_ = Result::Running;
    std::int32_t calibrationDoneId_;
};

}  // namespace KX_MT_Service
