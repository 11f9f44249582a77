// Test tool: lists the mapped top-level windows of the X display (title and inner size, one
// JSON object per line) and, given a file name, saves a PNG of the whole screen.
//   larkspan_x11_snapshot [screenshot.png]
//   larkspan_x11_snapshot --close <title>   asks that shown window to close, as a window manager would

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <cstdio>
#include <string>

namespace {

Window find_window(Display* display, Window window, const std::string& title, int depth) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        // Only a shown window: a toolkit may keep hidden windows named like the program.
        if (XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (!found && depth < 2) found = find_window(display, children[i], title, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

int close_window(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window target = find_window(display, DefaultRootWindow(display), title, 0);
    if (!target) {
        std::fprintf(stderr, "no window titled %s\n", title.c_str());
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

void list_windows(Display* display, Window window, int depth) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name) {
            XSizeHints hints{};
            long supplied = 0;
            int min_w = 0, min_h = 0;
            if (XGetWMNormalHints(display, children[i], &hints, &supplied) &&
                (hints.flags & PMinSize)) {
                min_w = hints.min_width;
                min_h = hints.min_height;
            }
            std::printf("{\"title\":\"%s\",\"width\":%d,\"height\":%d,\"minWidth\":%d,\"minHeight\":%d}\n",
                        name, attrs.width, attrs.height, min_w, min_h);
            XFree(name);
        }
        if (depth < 2) list_windows(display, children[i], depth + 1);
    }
    if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--close") return close_window(argv[2]);
    gdk_init(&argc, &argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    list_windows(display, DefaultRootWindow(display), 0);
    XCloseDisplay(display);
    if (argc > 1) {
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                     gdk_window_get_height(root));
        GError* error = nullptr;
        if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
            std::fprintf(stderr, "cannot save %s\n", argv[1]);
            return 1;
        }
        g_object_unref(shot);
    }
    return 0;
}
