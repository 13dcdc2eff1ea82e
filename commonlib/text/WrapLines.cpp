#include "commonlib/text/WrapLines.h"

#include <algorithm>

namespace KX_MT_Service {
namespace {

using WidthOf = std::function<int(std::string_view)>;
constexpr std::size_t kNone = std::string_view::npos;

bool StartsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsOtherPunctuation(char c) {
    return std::string_view(".,;:-_@&?=+#%~!)]}>").find(c) != kNone;
}

// The blank after the most words of `line` that fit; none when not even its
// first word fits.
std::size_t LastBlankThatFits(std::string_view line, int width, const WidthOf& widthOf) {
    const std::size_t firstWord = line.find_first_not_of(' ');
    if (firstWord == kNone) return kNone;
    std::size_t fits = kNone;
    for (std::size_t blank = line.find(' ', firstWord); blank != kNone;
         blank = line.find(' ', line.find_first_not_of(' ', blank))) {
        if (widthOf(line.substr(0, blank)) > width) break;
        fits = blank;
    }
    return fits;
}

// Where the first word of `line`, too wide for a line, is cut: after the
// last path separator that fits, else after the last other punctuation, else
// after the last character; a separator before half the width is passed over.
// At least the word's first character; none for a line without a word.
std::size_t CutInsideFirstWord(std::string_view line, int width, const WidthOf& widthOf) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == kNone) return kNone;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    std::size_t fits = kNone;
    std::size_t afterPath = kNone;
    std::size_t afterOther = kNone;
    for (std::size_t at = start + 1; at < end; ++at) {
        if (!StartsCharacter(line[at])) continue;
        const int shown = widthOf(line.substr(0, at));
        if (shown > width) break;
        fits = at;
        if (2 * shown < width) continue;
        if (IsPathSeparator(line[at - 1])) afterPath = at;
        if (IsOtherPunctuation(line[at - 1])) afterOther = at;
    }
    if (afterPath != kNone) return afterPath;
    if (afterOther != kNone) return afterOther;
    if (fits != kNone) return fits;
    // Not even one character fits: it takes a line all the same.
    std::size_t one = start + 1;
    while (one < end && !StartsCharacter(line[one])) ++one;
    return one;
}

}  // namespace

std::string WrapLines(const std::string& text, int width, const std::function<int(std::string_view)>& widthOf) {
    std::string wrapped;
    std::string_view rest = text;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        while (widthOf(line) > width) {
            std::size_t cut = LastBlankThatFits(line, width, widthOf);
            if (cut == kNone) cut = CutInsideFirstWord(line, width, widthOf);
            const std::size_t next = cut == kNone ? kNone : line.find_first_not_of(' ', cut);
            // Nothing but blanks would be left for the next line.
            if (next == kNone) break;
            wrapped.append(line.substr(0, cut)).push_back('\n');
            line.remove_prefix(next);
        }
        wrapped.append(line);
        if (end == kNone) return wrapped;
        wrapped.push_back('\n');
        rest.remove_prefix(end + 1);
    }
}

}  // namespace KX_MT_Service
