#pragma once

class wxWindow;

namespace KX_MT_Service {

// The X window of a top-level window of the toolkit, with the toolkit's
// requests so far sent to the server, so that another connection finds it; 0
// where the toolkit does not draw on X.
unsigned long X11WindowOf(wxWindow* window);

}  // namespace KX_MT_Service
