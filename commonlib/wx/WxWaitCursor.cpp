#include "commonlib/wx/WxWaitCursor.h"

#include <wx/utils.h>

namespace KX_MT_Service {

void WxWaitCursor::Set(bool on) {
    if (on == on_) return;
    on_ = on;
    // The toolkit counts its wait cursors and flushes the display, so the
    // cursor shows even while the loop is held.
    if (on) wxBeginBusyCursor();
    else wxEndBusyCursor();
}

}  // namespace KX_MT_Service
