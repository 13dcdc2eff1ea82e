#include "testing/XScreenSaverState.h"

// The extension's request, made here with the protocol's own definitions: its
// client library is not among the project's packages. Xlib's request macros
// name the connection `dpy`.
#include <X11/Xlibint.h>
#include <X11/extensions/saver.h>
#include <X11/extensions/saverproto.h>

namespace testing_support {

bool ScreenSaverShows(Display* dpy) {
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    if (!XQueryExtension(dpy, ScreenSaverName, &opcode, &eventBase, &errorBase)) {
        return false;
    }
    xScreenSaverQueryInfoReply reply{};
    LockDisplay(dpy);
    xScreenSaverQueryInfoReq* request = nullptr;
    GetReq(ScreenSaverQueryInfo, request);
    request->reqType = static_cast<CARD8>(opcode);
    request->saverReqType = X_ScreenSaverQueryInfo;
    request->drawable = DefaultRootWindow(dpy);
    const Status answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    return answered != 0 && reply.state == ScreenSaverOn;
}

}  // namespace testing_support
