// Test tool: lists the mapped top-level windows of the X display (title and inner size, one
// JSON object per line) and, given a file name, saves a PNG of the whole screen.
//   larkspan_x11_snapshot [screenshot.png]
//   larkspan_x11_snapshot --close <title>   asks that shown window to close, as a window manager would
//   larkspan_x11_snapshot <screenshot.png> <title>   saves only that shown window
//   larkspan_x11_snapshot --type <title> <text>   focuses that window and types the text (ASCII)
//   larkspan_x11_snapshot --click <title> <x> <y>  clicks at that point of the window
//   larkspan_x11_snapshot --key <title> <keysym>  focuses that window and presses one key (Tab, Return,
//                                                  ctrl+q: Control held)
//   larkspan_x11_snapshot --pixel <title> <x> <y> [<x> <y> ...]  prints the colour at each point of
//                                                  the window as "r g b" (0-255 each), a line a point

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

void press(Display* display, KeySym sym, bool control = false) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (!code) return;
    KeyCode control_code = XKeysymToKeycode(display, XK_Control_L);
    if (control) XTestFakeKeyEvent(display, control_code, True, CurrentTime);
    // A symbol that is not the key's unshifted one needs Shift (capitals, '@', '!').
    bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display, control_code, False, CurrentTime);
    XSync(display, False);
}

// Keyboard input as a person would give it: the window gets the focus, then real key events.
int send_keys(const std::string& title, const std::string& what, bool text) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window target = find_window(display, DefaultRootWindow(display), title, 0);
    if (!target) {
        std::fprintf(stderr, "no window titled %s\n", title.c_str());
        XCloseDisplay(display);
        return 1;
    }
    XRaiseWindow(display, target);
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
    XSync(display, False);
    if (text) {
        for (unsigned char c : what) {
            if (c < 0x20 || c > 0x7e) continue;
            // Printable ASCII keysyms equal their character codes.
            press(display, static_cast<KeySym>(c));
        }
    } else {
        const std::string prefix = "ctrl+";
        const bool control = what.rfind(prefix, 0) == 0;
        const std::string name = control ? what.substr(prefix.size()) : what;
        KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol) {
            std::fprintf(stderr, "unknown key %s\n", what.c_str());
            XCloseDisplay(display);
            return 1;
        }
        press(display, sym, control);
    }
    XCloseDisplay(display);
    return 0;
}

int click(const std::string& title, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window target = find_window(display, DefaultRootWindow(display), title, 0);
    int rx = 0, ry = 0;
    Window child;
    if (!target || !XTranslateCoordinates(display, target, DefaultRootWindow(display), x, y, &rx, &ry, &child)) {
        std::fprintf(stderr, "no window titled %s\n", title.c_str());
        XCloseDisplay(display);
        return 1;
    }
    XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

// Prints the colour at each point, one "r g b" line a point, all read from one image of the
// screen (the points' bounding box), so they show one moment and cost one request.
int pixels(const std::string& title, const std::vector<std::pair<int, int>>& points) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window target = find_window(display, DefaultRootWindow(display), title, 0);
    int left = points[0].first, top = points[0].second, right = left, bottom = top;
    for (const auto& [x, y] : points) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    int rx = 0, ry = 0;
    Window child;
    if (!target || !XTranslateCoordinates(display, target, DefaultRootWindow(display), left, top, &rx, &ry, &child)) {
        std::fprintf(stderr, "no window titled %s\n", title.c_str());
        XCloseDisplay(display);
        return 1;
    }
    // Read from the screen, as a person would see it, not from the window's own buffer.
    XImage* image = XGetImage(display, DefaultRootWindow(display), rx, ry, static_cast<unsigned>(right - left + 1),
                              static_cast<unsigned>(bottom - top + 1), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "cannot read the screen at %d,%d\n", rx, ry);
        XCloseDisplay(display);
        return 1;
    }
    auto channel = [](unsigned long value, unsigned long mask) {
        if (!mask) return 0ul;
        int shift = 0;
        while (!((mask >> shift) & 1ul)) ++shift;
        unsigned long top_value = mask >> shift;
        return ((value & mask) >> shift) * 255ul / top_value;
    };
    for (const auto& [x, y] : points) {
        unsigned long value = XGetPixel(image, x - left, y - top);
        std::printf("%lu %lu %lu\n", channel(value, image->red_mask), channel(value, image->green_mask),
                    channel(value, image->blue_mask));
    }
    XDestroyImage(image);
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
    if (argc == 4 && std::string(argv[1]) == "--type") return send_keys(argv[2], argv[3], true);
    if (argc == 5 && std::string(argv[1]) == "--click") return click(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--key") return send_keys(argv[2], argv[3], false);
    if (argc >= 5 && argc % 2 == 1 && std::string(argv[1]) == "--pixel") {
        std::vector<std::pair<int, int>> points;
        for (int i = 3; i + 1 < argc; i += 2) points.emplace_back(std::atoi(argv[i]), std::atoi(argv[i + 1]));
        return pixels(argv[2], points);
    }
    gdk_init(&argc, &argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    list_windows(display, DefaultRootWindow(display), 0);
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0, y = 0, width = gdk_window_get_width(root), height = gdk_window_get_height(root);
    if (argc > 2) {
        Window target = find_window(display, DefaultRootWindow(display), argv[2], 0);
        XWindowAttributes attrs;
        Window child;
        if (!target || !XGetWindowAttributes(display, target, &attrs) ||
            !XTranslateCoordinates(display, target, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
            std::fprintf(stderr, "no window titled %s\n", argv[2]);
            XCloseDisplay(display);
            return 1;
        }
        width = attrs.width;
        height = attrs.height;
    }
    XCloseDisplay(display);
    if (argc > 1) {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
        GError* error = nullptr;
        if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
            std::fprintf(stderr, "cannot save %s\n", argv[1]);
            return 1;
        }
        g_object_unref(shot);
    }
    return 0;
}
