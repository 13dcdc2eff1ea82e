/*
 * Captures a window as it shows on the screen. The window is raised and redrawn, and the toolkit
 * is given time to draw. Then the screen area under the window is copied into a bitmap and saved
 * as a PNG.
 */
#include "commonlib/wx/WxWindowPicture.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdio>

namespace KX_MT_Service {

void SettleWindows() {
    // Twenty rounds of a yield and a 25 ms sleep come to about 500 ms.
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(25);
    }
}

bool SaveWindowPicture(wxWindow* window, const std::string& path) {
    window->Raise();
    window->Update();
    SettleWindows();
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.width, rect.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        // Copied from screen coordinates, so whatever covers the window lands in the picture too.
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    const bool saved = bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "cannot save", path.c_str());
    return saved;
}

}  // namespace KX_MT_Service
