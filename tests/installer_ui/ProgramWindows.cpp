// The top-level windows of another process on the display.
#include "ProgramWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace qz::installer::test {

namespace {

// Lets a unique_ptr close the connection; each public function opens its own display and closes it
// on return.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// XOpenDisplay(nullptr) opens the display named by DISPLAY; a null handle means none could be
// opened.
DisplayHandle OpenDisplay() {
    return DisplayHandle(XOpenDisplay(nullptr));
}

// Reads one 32-bit CARDINAL item. The atom is looked up only if it exists, so a name no client has
// made gives nullopt without creating it. Xlib hands 32-bit items back as longs, hence the
// unsigned long read.
std::optional<unsigned long> CardinalProperty(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, True);
    if (property == None ||
        XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) != Success) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (data != nullptr && count == 1 && format == 32) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

// Reads up to 1024 32-bit units (4096 bytes) of the UTF-8 _NET_WM_NAME; a window without one gives
// "".
std::string Title(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::string title;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

// Searches the tree under `window`, topmost first: a reparenting window manager puts each program
// window inside a frame of its own, one level or more below the root.
std::optional<ProgramWindow> FindUnder(Display* display, Window window, pid_t pid,
                                       const std::string& title) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<ProgramWindow> found;
    // XQueryTree lists children bottom to top, so counting down visits the topmost first. The loop
    // ends at the first match, also one found deeper down.
    for (unsigned int i = count; i > 0 && !found; --i) {
        const Window child = children[i - 1];
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, child, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        // An empty optional never equals the pid, so windows without _NET_WM_PID, such as frames,
        // are searched beneath.
        if (CardinalProperty(display, child, "_NET_WM_PID") == static_cast<unsigned long>(pid)) {
            const std::string windowTitle = Title(display, child);
            if (title.empty() || windowTitle == title) {
                int x = 0, y = 0;
                Window ignored = 0;
                // The window's origin is translated to root coordinates, since inside a frame its
                // own position is relative to the frame.
                XTranslateCoordinates(display, child, rootReturn, 0, 0, &x, &y, &ignored);
                found = ProgramWindow{child, wxRect(x, y, attributes.width, attributes.height),
                                      windowTitle};
            }
            // A program window's own subwindows are not top-level windows.
            continue;
        }
        found = FindUnder(display, child, pid, title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

std::optional<ProgramWindow> FindProgramWindow(pid_t pid, const std::string& title) {
    DisplayHandle display = OpenDisplay();
    if (!display) {
        return std::nullopt;
    }
    return FindUnder(display.get(), DefaultRootWindow(display.get()), pid, title);
}

void FocusProgramWindow(const ProgramWindow& window) {
    DisplayHandle display = OpenDisplay();
    if (!display) {
        return;
    }
    // Raises the window and gives it focus; XSync sends both requests before the connection closes
    // on return.
    XRaiseWindow(display.get(), window.id);
    XSetInputFocus(display.get(), window.id, RevertToParent, CurrentTime);
    XSync(display.get(), False);
}

void CloseProgramWindow(const ProgramWindow& window) {
    DisplayHandle display = OpenDisplay();
    if (!display) {
        return;
    }
    // WM_PROTOCOLS carrying WM_DELETE_WINDOW is the close request a window manager sends; the
    // program handles it like its close box and may still decline.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window.id, False, NoEventMask, &event);
    XSync(display.get(), False);
}

}  // namespace qz::installer::test
