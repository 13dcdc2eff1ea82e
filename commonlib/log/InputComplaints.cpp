/*
 * Formats printf-style complaints, escapes and bounds each through OneLine, asks the
 * LogRateLimiter whether its kind may be written now, and hands the line to the sink with the
 * count of repeats held back. The last line of each kind is kept in lastLines_, under lastLock_,
 * so Flush and the destructor can repeat it with the counts that the limiter hands over. With the
 * default sink, lines go to the service log as errors. While that log is off, nothing is written
 * or counted.
 */
#include "commonlib/log/InputComplaints.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"

namespace KX_MT_Service {

// Borrows the service log's clock, which must stay valid for this object's life.
InputComplaints::InputComplaints(std::uint64_t periodMs) : InputComplaints(GetErrorLog().GetClock(), periodMs) {}

InputComplaints::InputComplaints(platform::Clock& clock, std::uint64_t periodMs)
    : sink_([](const std::string& line) { GetErrorLog().LogError("%s", line.c_str()); }),
      toServiceLog_(true),
      limiter_(clock, periodMs) {}

InputComplaints::InputComplaints(Sink sink, platform::Clock& clock, std::uint64_t periodMs)
    : sink_(std::move(sink)), toServiceLog_(false), limiter_(clock, periodMs) {}

std::string InputComplaints::OneLine(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    // Escaped whole first: a cut of the raw text could split an escape that came in it.
    return CutEscapedText(OutsideText(std::string_view(text).substr(0, end), end), kLineLimit) + "\n";
}

InputComplaints::~InputComplaints() { Flush(true); }

bool InputComplaints::Writing() const { return !toServiceLog_ || GetErrorLog().IsOn(); }

void InputComplaints::Report(const std::string& kind, const char* format, ...) {
    // While the log is off nothing is written, and nothing is counted either.
    if (!Writing()) return;
    std::uint64_t skipped = 0;
    // Allow sets skipped to the repeats held back since this kind was last written.
    if (!limiter_.Allow(kind, skipped)) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf only measures the text and uses up args, so the second call needs its
    // own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
    }
    va_end(again);
    if (length < 0) return;
    std::string line = OneLine(text);
    // The line end is taken off so the kept copy and the repeat count can go before it.
    line.pop_back();
    {
        std::lock_guard<std::mutex> guard(lastLock_);
        // Kinds are few; should they not be, the kept lines start again.
        if (lastLines_.size() >= LogRateLimiter::kMaxKeys && lastLines_.count(kind) == 0) lastLines_.clear();
        lastLines_[kind] = CutEscapedText(line, kKeptLine);
    }
    if (skipped > 0) line += " (" + std::to_string(skipped) + " like it not logged)";
    sink_(line + "\n");
}

void InputComplaints::Reset() {
    limiter_.Reset();
    std::lock_guard<std::mutex> guard(lastLock_);
    lastLines_.clear();
}

void InputComplaints::Flush(bool all) {
    const auto leftOut = limiter_.TakeLeftOut(all);
    if (leftOut.empty() || !Writing()) return;
    for (const auto& [kind, count] : leftOut) {
        std::string last;
        {
            std::lock_guard<std::mutex> guard(lastLock_);
            const auto found = lastLines_.find(kind);
            if (found != lastLines_.end()) {
                last = found->second;
            } else {
                // With no kept line, after Reset or after the cap cleared the map, the escaped
                // kind name stands in for the repeated line.
                last = OneLine(kind);
                last.pop_back();
            }
        }
        sink_(last + " (" + std::to_string(count) + " like it not logged)\n");
    }
}

}  // namespace KX_MT_Service
