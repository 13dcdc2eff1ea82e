#include "commonlib/text/WrapLines.h"

namespace KX_MT_Service {
namespace {

// Where `line` breaks: after the most words that fit, or after its first
// word when that alone is too wide; npos for a line that cannot break.
std::size_t BreakOf(std::string_view line, int width, const std::function<int(std::string_view)>& widthOf) {
    const std::size_t firstWord = line.find_first_not_of(' ');
    if (firstWord == std::string_view::npos) return std::string_view::npos;
    std::size_t fits = std::string_view::npos;
    for (std::size_t blank = line.find(' ', firstWord); blank != std::string_view::npos;
         blank = line.find(' ', line.find_first_not_of(' ', blank))) {
        if (widthOf(line.substr(0, blank)) > width) return fits != std::string_view::npos ? fits : blank;
        fits = blank;
    }
    return fits;
}

}  // namespace

std::string WrapLines(const std::string& text, int width, const std::function<int(std::string_view)>& widthOf) {
    std::string wrapped;
    std::string_view rest = text;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        while (widthOf(line) > width) {
            const std::size_t cut = BreakOf(line, width, widthOf);
            const std::size_t next = cut == std::string_view::npos ? cut : line.find_first_not_of(' ', cut);
            if (next == std::string_view::npos) break;
            wrapped.append(line.substr(0, cut)).push_back('\n');
            line.remove_prefix(next);
        }
        wrapped.append(line);
        if (end == std::string_view::npos) return wrapped;
        wrapped.push_back('\n');
        rest.remove_prefix(end + 1);
    }
}

}  // namespace KX_MT_Service
