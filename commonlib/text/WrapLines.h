#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace KX_MT_Service {

// `text` with each line wider than `width` broken at blanks: every line
// keeps as many words as fit, and the blanks at a break go; blanks that
// begin a line stay. A word wider than `width` (a path, an address) starts a
// line of its own and is broken inside: after the last path separator that
// fits, else after the last other punctuation that fits, else after the last
// character that fits; a separator that would leave less than half a line
// is passed over. `widthOf` measures a piece of a line in the caller's unit
// (pixels of the font it is shown in, characters); a UTF-8 character is
// never cut, and every line keeps at least one.
std::string WrapLines(const std::string& text, int width, const std::function<int(std::string_view)>& widthOf);

}  // namespace KX_MT_Service
