/*
 * Finds the X window id behind a toolkit window by calling GTK, GDK and GObject functions looked
 * up at run time. It returns 0 when a function is missing, the window is null, or the window is
 * not drawn on X11.
 */
#include "commonlib/wx/WxNativeWindow.h"

#include <dlfcn.h>
#include <wx/window.h>

namespace KX_MT_Service {
namespace {

// The toolkit's GTK port is linked through wxWidgets alone, so its functions
// are looked up in the running program.
template <typename Function>
Function Find(const char* name) {
    // RTLD_DEFAULT searches the program and its loaded libraries; a name not found gives null.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

unsigned long X11WindowOf(wxWindow* window) {
    using WidgetWindow = void* (*)(void*);
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using Xid = unsigned long (*)(void*);
    using DefaultDisplay = void* (*)();
    using Flush = void (*)(void*);
    // The lookups run once, on the first call; a symbol missing then stays null, and every later
    // call returns 0.
    static const auto widgetWindow = Find<WidgetWindow>("gtk_widget_get_window");
    static const auto x11WindowType = Find<TypeOf>("gdk_x11_window_get_type");
    static const auto isA = Find<IsA>("g_type_check_instance_is_a");
    static const auto xid = Find<Xid>("gdk_x11_window_get_xid");
    static const auto defaultDisplay = Find<DefaultDisplay>("gdk_display_get_default");
    static const auto flush = Find<Flush>("gdk_display_flush");
    if (window == nullptr || !widgetWindow || !x11WindowType || !isA || !xid || !defaultDisplay || !flush) return 0;
    void* native = widgetWindow(window->GetHandle());
    if (native == nullptr || !isA(native, x11WindowType())) return 0;
    // The flush sends pending requests to the server, so another X connection can find the window.
    flush(defaultDisplay());
    return xid(native);
}

}  // namespace KX_MT_Service
