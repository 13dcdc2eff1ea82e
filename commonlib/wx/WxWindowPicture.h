#pragma once

#include <string>

class wxWindow;

namespace KX_MT_Service {

// Lets the toolkit draw what is pending (about half a second).
void SettleWindows();
// Saves the window as it shows on the screen into a PNG at `path`; says on
// standard error whether it did.
bool SaveWindowPicture(wxWindow* window, const std::string& path);

}  // namespace KX_MT_Service
