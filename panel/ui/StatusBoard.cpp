/*
 * Turns device status events into status-line texts and keeps them in two maps keyed by the event
 * itself, one for failures and one for work in progress. Report routes each event by its code, and
 * Forget drops the records of one serial. Line picks what to show, with the window's message ahead
 * of both maps.
 */
#include "panel/ui/StatusBoard.h"

#include <cstdio>

#include "commonlib/text/StringHelpers.h"
#include "panel/core/PresenterHooks.h"

namespace KX_MT_Service {
namespace {

std::string ItemText(const EventItem& item) {
    // Only the low byte of the type selects the kind; lists and any other kinds give an empty
    // string.
    switch (item.type & 0xFF) {
        case kEventWideText: {
            EventValue holder;
            holder.value = item;
            return WideStringToString(holder.GetWideText());
        }
        case kEventText: {
            EventValue holder;
            holder.value = item;
            return holder.GetText();
        }
        case kEventInt:
            return std::to_string(item.AsInt());
        default:
            return {};
    }
}

std::string FormatStatus(const char* format, auto... values) {
    // snprintf cuts results longer than 511 characters short.
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string FailureText(const EventValue& status) {
    const std::string value = ItemText(status.value);
    const int type = status.value.type & 0xFF;
    switch (status.category) {
        case 1:
            // Category 1 with a text value still reads as opening, even when the record failed.
            if (type == kEventText || type == kEventWideText) {
                return FormatStatus("opening: bulk device[%s]", value.c_str());
            }
            // A list needs at least two items, the device text and then a code; two codes have
            // fixed texts, and any other code is printed with the device.
            if (type == kEventList && status.list.size() >= 2) {
                const std::string device = ItemText(status.list[0]);
                const std::int64_t code = status.list[1].AsInt();
                if (code == 0) return "fail: device opened by other tools";
                if (code == 28) return "fail: device driver not installed";
                return FormatStatus("fail: bulk dev %s status(%d)", device.c_str(), static_cast<int>(code));
            }
            return {};
        case 2:
            return FormatStatus("fail: open phy digitizer[%s]", value.c_str());
        case 3:
            return FormatStatus("fail: open digitizer [%d], need reinstall driver",
                                static_cast<int>(status.value.AsInt()));
        case 4:
            if (type == kEventInt) {
                // The value splits into its top byte in hex, the next byte as two hex digits and
                // the low 16 bits as four; for example, 0x01020304 gives "1.02.0304".
                const auto v = static_cast<std::uint32_t>(status.value.AsInt());
                return FormatStatus("fail: incompatible overlay[%x.%02X.%04X]", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF);
            }
            return FormatStatus("fail: incompatible overlay[%s]", value.c_str());
        case 5:
            return "stop from connecting device";
        case 6:
            return FormatStatus("fail: load cfg file[%s]", value.c_str());
        case 7:
            return FormatStatus("fail: voltage low [%s]", value.c_str());
        case kStatusOpenDevice:
            return FormatStatus("fail: open device [%s]", value.c_str());
        case kStatusDeviceProperty:
            return "fail: get device property";
        default:
            // A list value has no text here, so an unlisted category with a list shows "fail: []".
            return FormatStatus("fail: [%s]", value.c_str());
    }
}

std::string ProgressText(const EventValue& status) {
    const std::string value = ItemText(status.value);
    switch (status.category) {
        case 1:
            return FormatStatus("opening: bulk device[%s]", value.c_str());
        case 2:
            return FormatStatus("opening: phy digitizer[%s]", value.c_str());
        case kStatusDeviceProperty:
            return " getting device property";
        // Every other category gives an empty text, which Report still stores as work in progress.
        default:
            return {};
    }
}

}  // namespace

std::string StatusBoard::Text(const EventValue& status, std::int32_t state) {
    // Any state other than kStatusFailed takes the progress text.
    return state == kStatusFailed ? FailureText(status) : ProgressText(status);
}

void StatusBoard::Report(const EventValue& status) {
    switch (status.code) {
        case kStatusFailed:
            // A failure takes the record out of progress, but an in-progress report leaves errors
            // alone, so an earlier failure keeps showing ahead of it.
            progress_.erase(status);
            errors_[status] = Text(status, kStatusFailed);
            break;
        case kStatusInProgress:
            progress_[status] = Text(status, kStatusInProgress);
            break;
        default:
            errors_.erase(status);
            progress_.erase(status);
            break;
    }
}

void StatusBoard::Clear() {
    // The window's message is kept.
    errors_.clear();
    progress_.clear();
}

void StatusBoard::Forget(const std::u16string& serial) {
    const std::string name = WideStringToString(ToUpperAscii(serial));
    const auto ofFrame = [&](const auto& entry) {
        // Both sides are upper-cased in ASCII, so serials match regardless of case; an empty
        // serial matches every record whose value gives no text, such as a list.
        return WideStringToString(ToUpperAscii(StringToWideString(ItemText(entry.first.value)))) == name;
    };
    std::erase_if(errors_, ofFrame);
    std::erase_if(progress_, ofFrame);
}

std::string StatusBoard::Line(const std::string& idle) const {
    if (!message_.empty()) return message_;
    // The maps are ordered by the event's own comparison, so "first" means the smallest key, not
    // the earliest report.
    if (!errors_.empty()) return errors_.begin()->second;
    if (!progress_.empty()) return progress_.begin()->second;
    return idle;
}

}  // namespace KX_MT_Service
