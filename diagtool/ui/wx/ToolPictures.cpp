/*
 * Draws the tool's pictures on memory bitmaps. One is a fixed 32×32 icon of lines under a white
 * ring with a handle. The other is a result picture sized to its control: a filled circle, green
 * or red, with a white tick or cross scaled to it.
 */
#include "diagtool/ui/wx/ToolPictures.h"

#include <wx/dcmemory.h>

#include <algorithm>

namespace scopewell {

wxIcon ToolIcon() {
    wxBitmap bitmap(32, 32);
    {
        // The DC sits in its own scope so it lets go of the bitmap before CopyFromBitmap reads it.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(20, 60, 110)));
        dc.Clear();
        dc.SetPen(wxPen(wxColour(255, 200, 60), 1));
        // Lines at y = 6, 12, 18, 24 and 30.
        for (int y = 6; y < 32; y += 6) dc.DrawLine(2, y, 30, y);
        dc.SetPen(wxPen(*wxWHITE, 3));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawCircle(13, 13, 8);
        dc.DrawLine(19, 19, 28, 28);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}

wxBitmap ResultPicture(bool passed, const wxSize& size) {
    // At least 16 pixels each way, so the side below is at least 12 and never zero or negative.
    const int width = std::max(size.x, 16);
    const int height = std::max(size.y, 16);
    wxBitmap bitmap(width, height);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(240, 240, 240)));
    dc.Clear();
    // Example: a 48×48 size gives side 44, a circle of radius 22, a pen 4 wide and r 11.
    const int side = std::min(width, height) - 4;
    const wxPoint centre(width / 2, height / 2);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(passed ? wxColour(30, 150, 60) : wxColour(200, 40, 40)));
    dc.DrawCircle(centre, side / 2);
    dc.SetPen(wxPen(*wxWHITE, std::max(2, side / 9)));
    const int r = side / 4;
    if (passed) {
        // With r 11, the tick's corner lies 3 left of and 7 below the centre (r/3 and r*2/3 in
        // integers).
        dc.DrawLine(centre.x - r, centre.y, centre.x - r / 3, centre.y + r * 2 / 3);
        dc.DrawLine(centre.x - r / 3, centre.y + r * 2 / 3, centre.x + r, centre.y - r * 2 / 3);
    } else {
        dc.DrawLine(centre.x - r, centre.y - r, centre.x + r, centre.y + r);
        dc.DrawLine(centre.x - r, centre.y + r, centre.x + r, centre.y - r);
    }
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace scopewell
