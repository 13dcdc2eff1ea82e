/*
 * Binds a char hook on the window that turns Escape into a Close call.
 */
#include "commonlib/wx/WxCloseOnEscape.h"

#include <wx/event.h>
#include <wx/window.h>

namespace KX_MT_Service {

void CloseOnEscape(wxWindow& window) {
    window.Bind(wxEVT_CHAR_HOOK, [&window](wxKeyEvent& event) {
        // Skip passes every other key on to the window's controls.
        if (event.GetKeyCode() == WXK_ESCAPE) window.Close();
        else event.Skip();
    });
}

}  // namespace KX_MT_Service
