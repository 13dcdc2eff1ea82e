/*
 * Reads monitor rectangles from an X server through XRandR. ReadXRandRMonitors opens the display
 * and runs ReadOutputs on the default screen's root window under an XErrorTrap. It falls back to
 * one monitor the size of the whole screen when that read yields nothing or raised an X error.
 * ReadOutputs turns the CRTC of each connected output into a MonitorInfo and frees every XRandR
 * reply it takes.
 */
#include "platform/display/XRandRDisplayInfo.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <set>

#include "platform/display/XErrorTrap.h"

namespace platform {
namespace {

int RotationDegrees(Rotation rotation) {
    // The mask keeps the four rotation bits and drops the reflection bits; any other combination,
    // RR_Rotate_0 included, gives 0 degrees.
    switch (rotation & 0xF) {
        case RR_Rotate_90: return 90;
        case RR_Rotate_180: return 180;
        case RR_Rotate_270: return 270;
        default: return 0;
    }
}

std::vector<MonitorInfo> ReadOutputs(Display* display, Window root) {
    std::vector<MonitorInfo> monitors;
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) {
        return monitors;
    }
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) {
        return monitors;
    }
    const RROutput primary = XRRGetOutputPrimary(display, root);
    // Holds the CRTCs already turned into a monitor, so cloned outputs sharing one CRTC give a
    // single entry. That entry comes from the first such output, and its primary flag follows that
    // output alone.
    std::set<RRCrtc> seen;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output == nullptr) {
            continue;
        }
        // Because of short-circuiting, the CRTC is recorded in `seen` only for a connected output
        // that has one.
        if (output->connection == RR_Connected && output->crtc != None && seen.insert(output->crtc).second) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                // A CRTC without a mode or with a zero size is disabled and adds no monitor.
                if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
                    MonitorInfo m;
                    m.x = crtc->x;
                    m.y = crtc->y;
                    m.width = static_cast<int>(crtc->width);
                    m.height = static_cast<int>(crtc->height);
                    m.rotation = RotationDegrees(crtc->rotation);
                    m.primary = resources->outputs[i] == primary;
                    monitors.push_back(m);
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return monitors;
}

}  // namespace

std::optional<std::vector<MonitorInfo>> ReadXRandRMonitors(const std::string& displayName) {
    XDisplayHandle display(XOpenDisplay(displayName.c_str()));
    if (!display) {
        return std::nullopt;
    }
    const int screen = DefaultScreen(display.get());
    std::vector<MonitorInfo> monitors;
    {
        XErrorTrap trap(display.get());
        monitors = ReadOutputs(display.get(), RootWindow(display.get(), screen));
        // Any X error during the walk discards the partial list, so the whole-screen fallback
        // below applies instead.
        if (trap.ErrorSeen()) {
            monitors.clear();
        }
    }
    if (monitors.empty()) {
        MonitorInfo whole;
        whole.width = DisplayWidth(display.get(), screen);
        whole.height = DisplayHeight(display.get(), screen);
        whole.primary = true;
        monitors.push_back(whole);
    } else if (PrimaryMonitor(monitors) == &monitors.front() && !monitors.front().primary) {
        monitors.front().primary = true;
    }
    return monitors;
}

}  // namespace platform
