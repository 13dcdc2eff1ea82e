/*
 * Runs the main of a screenshot program. It requires exactly a folder and a picture name, starts
 * the toolkit, registers the image handlers and activates an event loop. Only then does it pass a
 * WxEventLoop, the folder with a "/" added and the picture name to `shoot`.
 */
#include "commonlib/wx/WxScreenshotProgram.h"

#include <wx/evtloop.h>
#include <wx/image.h>

#include <cstdio>
#include <memory>

#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxToolkit.h"

namespace KX_MT_Service {

int RunScreenshotProgram(int argc, char** argv, const WxScreenshotProgram& program, const ShootPicture& shoot) {
    // argv[0] plus the two arguments; any other count prints the usage line and returns 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> %s\n", program.name, program.pictures);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::string picture = argv[2];
    std::unique_ptr<WxToolkit> toolkit = WxToolkit::Start(program.toolkitName);
    if (!toolkit) {
        std::fprintf(stderr, "%s: no display answers\n", program.name);
        return 1;
    }
    wxInitAllImageHandlers();
    // Yield needs a running loop to hand the windows' events to.
    wxEventLoop events;
    wxEventLoopActivator active(&events);
    bool ok = false;
    {
        // Scoped so the loop is destroyed before the activator, the event loop and the toolkit
        // made before it.
        WxEventLoop loop;
        ok = shoot(loop, folder, picture);
    }
    return ok ? 0 : 1;
}

}  // namespace KX_MT_Service
