#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

#include "panel/ui/MainWindow.h"

namespace KX_MT_Service {

// "About": the frame's serial and versions, the panel's version, the homepage and the support address.
class WxAboutDialog final : public wxDialog {
public:
    static constexpr int kSerial = 1026;
    static constexpr int kDeviceVersion = 1030;
    static constexpr int kPanelVersion = 1031;
    static constexpr int kFirmware = 1040;
    static constexpr int kHomepage = 1094;
    static constexpr int kEmail = 1095;

    WxAboutDialog(wxWindow* parent, const AboutContent& content, std::function<void(const std::string&)> openAddress);
};

}  // namespace KX_MT_Service
