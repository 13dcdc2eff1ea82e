#pragma once

#include <functional>
#include <string>

namespace KX_MT_Service {

class WxEventLoop;

// A program that draws a program's windows with sample contents and saves
// them as PNGs: `name` <folder> `pictures`. Needs a display (Xvfb will do).
struct WxScreenshotProgram {
    const char* name;         // as in its messages
    const char* toolkitName;  // the program whose windows it draws
    const char* pictures;     // the picture names, for the usage line
};

// Draws one picture, named `picture`, into `folder` (ending in "/"); whether it was saved.
using ShootPicture = std::function<bool(WxEventLoop& loop, const std::string& folder, const std::string& picture)>;

// The main of such a program: checks the call, starts the toolkit with a
// running loop and hands `shoot` the picture asked for. The exit code: 0 when
// the picture was saved, 1 when not or no display answers, 2 on a wrong call.
int RunScreenshotProgram(int argc, char** argv, const WxScreenshotProgram& program, const ShootPicture& shoot);

}  // namespace KX_MT_Service
