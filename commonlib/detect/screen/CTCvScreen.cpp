#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/tracker/ScreenTracking.h"

namespace KX_MT_Service {

CTCvScreen::CTCvScreen(platform::HidSystem& system, platform::Clock& clock)
    : CCvScreen(system, clock), tracking_(touchlib::InstallScreenTracking(*this, this, ParserScreenKeys{})) {}

CTCvScreen::~CTCvScreen() {
    // The device threads call into this object; they end before any part of it goes.
    Close();
}

}  // namespace KX_MT_Service
