// What the display server shows of a program's top-level window, found by its title in the whole
// window tree: a reparenting window manager puts the program's window inside a frame of its own.
#include "ScreenCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qz::test {

namespace {

// The title starts as WM_NAME. It is replaced by the UTF-8 _NET_WM_NAME when that property holds
// any data. When neither is set, the title is empty and matches no title a test looks for.
std::string WindowTitle(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 4096 bytes of the name are read. A property of
    // another type returns no items, which the count > 0 check turns away.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &remaining, &data) == Success &&
        data && count > 0)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return title;
}

// The child of the root (the window manager's frame, or on a bare display the window itself) that
// holds the shown window of that title, topmost first.
Window FrameOf(Display* display, Window under, Window frame, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query counts as not found (0).
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // XQueryTree lists children from bottom to top of the stacking order. Walking from the end
    // visits the topmost first and stops at the first match.
    for (unsigned int i = count; i > 0 && !found; --i) {
        const Window child = children[i - 1];
        XWindowAttributes attributes;
        // Unmapped children are skipped together with everything under them.
        if (!XGetWindowAttributes(display, child, &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        // frame is 0 only at the root's level, so each child of the root becomes the top that is
        // passed down. Deeper levels keep it, so a match anywhere returns the root's child that
        // holds it.
        const Window top = frame ? frame : child;
        if (WindowTitle(display, child) == title)
            found = top;
        else
            found = FrameOf(display, child, top, title);
    }
    if (children) XFree(children);
    return found;
}

wxRect OuterRectOf(Display* display, const std::string& title) {
    // The round trip lets the server act on earlier requests before the tree is read.
    XSync(display, False);
    const Window outer = FrameOf(display, DefaultRootWindow(display), 0, title);
    XWindowAttributes attributes;
    if (!outer || !XGetWindowAttributes(display, outer, &attributes)) return {};
    // x and y are relative to the parent, which is the root here, so they are screen coordinates.
    // The border counts on both sides: a width of 800 with border 1 gives 802.
    return wxRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                  attributes.height + 2 * attributes.border_width);
}

}  // namespace

bool WindowManagerRuns() {
    // The check runs once per process, so the first answer holds even if a window manager starts
    // later. With only_if_exists True, an atom nobody has made gives None, meaning no window
    // manager. Exactly one window ID on the root is taken as one that runs.
    static const bool runs = [] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        const bool found =
            check != None &&
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &remaining, &data) == Success &&
            count == 1;
        if (data) XFree(data);
        XCloseDisplay(display);
        return found;
    }();
    return runs;
}

wxRect ShownRect(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    // Each call opens and closes its own connection, and gives an empty rectangle when no display
    // can be opened.
    if (!display) return {};
    const wxRect rect = OuterRectOf(display, title);
    XCloseDisplay(display);
    return rect;
}

wxImage CaptureShown(const std::string& title) {
    wxImage image;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return image;
    // Only the part on the screen can be read back.
    const Window root = DefaultRootWindow(display);
    XWindowAttributes screen;
    XGetWindowAttributes(display, root, &screen);
    const wxRect rect =
        OuterRectOf(display, title).Intersect(wxRect(0, 0, screen.width, screen.height));
    if (!rect.IsEmpty()) {
        if (XImage* shot = XGetImage(display, root, rect.x, rect.y, rect.width, rect.height,
                                     AllPlanes, ZPixmap)) {
            image.Create(rect.width, rect.height);
            for (int y = 0; y < rect.height; ++y)
                for (int x = 0; x < rect.width; ++x) {
                    const unsigned long pixel = XGetPixel(shot, x, y);
                    // Red is taken from bits 16–23 of each pixel value, green from 8–15 and blue
                    // from 0–7: 0x336699 gives (0x33, 0x66, 0x99).
                    image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
                }
            XDestroyImage(shot);
        }
    }
    XCloseDisplay(display);
    return image;
}

}  // namespace qz::test
