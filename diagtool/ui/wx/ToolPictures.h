#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace scopewell {

// The tool's icon: a lens over a frame's light beams.
wxIcon ToolIcon();
// The result of an inspection at `size`: a green tick for a pass, a red cross
// for a failure.
wxBitmap ResultPicture(bool passed, const wxSize& size);

}  // namespace scopewell
