#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace KX_MT_Service {

// `text` with each line wider than `width` broken at blanks: every line
// keeps as many words as fit, and the blanks at a break go. A word wider
// than `width` keeps a line of its own; blanks that begin a line stay.
// `widthOf` measures a piece of a line in the caller's unit (pixels of the
// font it is shown in, characters); pieces end at blanks, so a UTF-8
// character is never cut.
std::string WrapLines(const std::string& text, int width, const std::function<int(std::string_view)>& widthOf);

}  // namespace KX_MT_Service
