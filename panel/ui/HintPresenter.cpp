/*
 * Runs the count-down of a hint box. Start fills the view and either arms a 900 ms tick or unlocks
 * OK at once, Tick counts down and then unlocks, Ok ends the box only once it is unlocked, and
 * Cancel ends it at any time.
 */
#include "panel/ui/HintPresenter.h"

namespace KX_MT_Service {
namespace {

std::string CountingLabel(int count) {
    return "&OK(" + std::to_string(count) + ")";
}

}  // namespace

HintPresenter::HintPresenter(EventLoop& loop, HintView& view, std::string title, std::string message, int countdown)
    : loop_(loop), view_(view), title_(std::move(title)), message_(std::move(message)), remaining_(countdown) {}

HintPresenter::~HintPresenter() {
    loop_.KillTimer(PanelTimer::kHintCountdown);
}

void HintPresenter::Start() {
    view_.SetTitle(title_);
    view_.SetMessage(message_);
    if (remaining_ > 0) {
        view_.SetOk(CountingLabel(remaining_), false);
        loop_.SetTimer(PanelTimer::kHintCountdown, kTickMs, [this] { Tick(); });
    } else {
        unlocked_ = true;
        view_.SetOk("&OK", true);
    }
}

// With a countdown of 2 the label goes OK(2), OK(1), OK(0), and the third tick unlocks OK, about
// 2.7 s after Start.
void HintPresenter::Tick() {
    if (remaining_ > 0) {
        --remaining_;
        view_.SetOk(CountingLabel(remaining_), false);
        return;
    }
    loop_.KillTimer(PanelTimer::kHintCountdown);
    unlocked_ = true;
    view_.SetOk("&OK", true);
}

void HintPresenter::Ok() {
    if (unlocked_) view_.End(true);
}

void HintPresenter::Cancel() {
    loop_.KillTimer(PanelTimer::kHintCountdown);
    view_.End(false);
}

}  // namespace KX_MT_Service
