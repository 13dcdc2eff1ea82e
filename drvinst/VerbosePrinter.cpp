/*
 * Prints printf-style text only when verbose is set. It measures the formatted length first and
 * then formats into a string of that size.
 */
#include "drvinst/VerbosePrinter.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace drvinst {

void VerbosePrinter::VerbosePrint(const char* format, ...) {
    if (!verbose_) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    // The first vsnprintf uses up its va_list, so the measuring call gets a copy and args stays
    // usable.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        // One extra byte for the terminator that vsnprintf writes; the resize then drops it.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
        out_ << text;
    }
    va_end(args);
    // Flushed so that each line, including the prompt, appears before the program waits for input.
    out_.flush();
}

}  // namespace drvinst
