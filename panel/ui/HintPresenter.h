/*
 * Declares the hint box presenter and the view it drives. The presenter owns the count-down timer
 * on the loop, while the view only shows labels and ends the modal run.
 */
#pragma once

#include <string>

#include "commonlib/loop/EventLoop.h"
#include "panel/core/PanelTimers.h"

namespace KX_MT_Service {

class HintView {
public:
    virtual ~HintView() = default;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetMessage(const std::string& message) = 0;
    virtual void SetOk(const std::string& label, bool enabled) = 0;
    // Ends the modal run: true for OK.
    virtual void End(bool ok) = 0;
};

// The hint box: OK unlocks once its count-down has run out.
class HintPresenter {
public:
    static constexpr std::uint32_t kTickMs = 900;

    HintPresenter(EventLoop& loop, HintView& view, std::string title, std::string message, int countdown);
    ~HintPresenter();
    HintPresenter(const HintPresenter&) = delete;
    HintPresenter& operator=(const HintPresenter&) = delete;

    void Start();
    void Ok();
    void Cancel();
    int Remaining() const { return remaining_; }

private:
    void Tick();

    EventLoop& loop_;
    HintView& view_;
    std::string title_;
    std::string message_;
    // Ticks still to show before OK unlocks; counts down to zero.
    int remaining_;
    // Set once the count-down is over; Ok does nothing until then.
    bool unlocked_ = false;
};

}  // namespace KX_MT_Service
