/*
 * Turns device status records into the side effects beyond the status line: a power status goes to
 * the panel trace, a failed power check also raises an error box no more than once per
 * kPowerBoxSpacingMs, and a configuration that failed to load raises an error box naming the file.
 * The value shown comes from the record as wide or narrow text.
 */
#include "panel/device/DeviceStatusAlerts.h"

#include "commonlib/text/StringHelpers.h"
#include "panel/core/PresenterHooks.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kPowerCaption = "Power Supply Too Low";
constexpr const char* kPowerText =
    "  The power supply of USB cable is too low or the AC power adapter is missing.\n\n  Please check the power "
    "supply of USB cable or connect the AC power adapter to touchscreen.";

// Only the low byte of the type picks the kind; a value of any other kind gives an empty text, so
// the message then shows empty brackets.
std::string ValueText(const EventValue& status) {
    switch (status.value.type & 0xFF) {
        case kEventWideText:
            return WideStringToString(status.GetWideText());
        case kEventText:
            return status.GetText();
        default:
            return {};
    }
}

}  // namespace

void DeviceStatusAlerts::OnStatus(const EventValue& status) {
    // Code 3 counts as done as well as kStatusDone.
    const bool done = status.code == kStatusDone || status.code == 3;
    if (status.category == kStatusPower) {
        const std::string value = ValueText(status);
        // Power codes that are neither done nor failed leave no trace and raise no box.
        if (done) {
            links_.trace(FormatString("voltage OK [%s]\n", value.c_str()));
        } else if (status.code == kStatusFailed) {
            // Every failure is traced, even one whose box is held back.
            links_.trace(FormatString("fail: voltage low [%s]\n", value.c_str()));
            const std::uint64_t now = links_.clock.NowMs();
            // The first failure always shows the box, since no time is stored yet; later ones need
            // a full spacing since the last box shown. Example: shown at 0, held back at 30000 and
            // 59999, shown again at 60000. A held-back failure does not move the stored time.
            if (!lastPowerBoxMs_ || now - *lastPowerBoxMs_ >= kPowerBoxSpacingMs) {
                lastPowerBoxMs_ = now;
                links_.notifier.Notify(platform::NoticeKind::Error, kPowerCaption, kPowerText);
            }
        }
    } else if (status.category == kStatusConfiguration && status.code == kStatusFailed) {
        // A configuration failure is boxed every time and traced never; any other category, or any
        // other code, does nothing here.
        links_.notifier.Notify(platform::NoticeKind::Error, "Error",
                               FormatString("Fail to load configure file: %s.", ValueText(status).c_str()));
    }
}

}  // namespace KX_MT_Service
