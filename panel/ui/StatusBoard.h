#pragma once

#include <map>
#include <string>

#include "commonlib/event/EventValue.h"

namespace KX_MT_Service {

// The texts behind the status line: one message set by the window, and the
// device status records, failures and work in progress kept apart.
class StatusBoard {
public:
    // One record: done removes it, failed moves it to the errors, in progress
    // stores it with the work in progress.
    void Report(const EventValue& status);
    void Clear();
    // Drops every record of one frame.
    void Forget(const std::u16string& serial);
    void SetMessage(const std::string& message) { message_ = message; }

    // The line: the message, else the first error, else the first work in
    // progress, else `idle`.
    std::string Line(const std::string& idle) const;
    bool HasError() const { return !errors_.empty(); }

    // The text of a record in a state (1 failed, 2 in progress).
    static std::string Text(const EventValue& status, std::int32_t state);

private:
    std::string message_;
    std::map<EventValue, std::string> errors_;
    std::map<EventValue, std::string> progress_;
};

}  // namespace KX_MT_Service
