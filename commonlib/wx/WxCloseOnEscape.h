#pragma once

class wxWindow;

namespace KX_MT_Service {

// Escape closes `window` as its close box does, through its close handler.
// For dialogs without a Cancel button, where the toolkit gives Escape no
// button to press.
void CloseOnEscape(wxWindow& window);

}  // namespace KX_MT_Service
