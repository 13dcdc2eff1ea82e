/*
 * Formats a refused configuration value, writes it to the error log, then passes the same text to
 * one process-wide callback. The callback is copied under the mutex and called outside it, so a
 * callback that calls SetConfigRefusalNotice does not deadlock.
 */
#include "commonlib/config/ConfigRefusal.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {
namespace {

struct RefusalNotice {
    std::mutex lock;
    std::function<void(const std::string&)> notice;
};

// Never destroyed, so that a reader on a thread that outlives the program's
// statics still finds it.
RefusalNotice& Notice() {
    static auto* notice = new RefusalNotice;
    return *notice;
}

}  // namespace

void SetConfigRefusalNotice(std::function<void(const std::string&)> notice) {
    std::lock_guard<std::mutex> guard(Notice().lock);
    Notice().notice = std::move(notice);
}

void RefuseConfigValue(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measured;
    va_copy(measured, arguments);
    // A null buffer only measures the text. The copy is needed because a va_list can be consumed
    // once.
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The size+1 limit lets vsnprintf put its NUL in the string's spare byte; a negative length
    // leaves the text empty.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);

    GetErrorLog().LogError(" %s\n", text.c_str());
    std::function<void(const std::string&)> notice;
    {
        std::lock_guard<std::mutex> guard(Notice().lock);
        notice = Notice().notice;
    }
    if (notice) notice(text);
}

}  // namespace KX_MT_Service
