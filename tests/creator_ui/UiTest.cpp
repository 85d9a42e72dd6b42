// What the creator's window tests share: a running toolkit, a driver for modal dialogs, a temporary
// program folder, and screenshots.
#include "UiTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qz::creator::test {

namespace {
const wxString kHandled = "handled-by-test";
}

bool WindowManagerRuns() {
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

ModalScript::ModalScript() : timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    timer_.StartOnce(20);
}

ModalScript::~ModalScript() {
    timer_.Stop();
}

ModalScript& ModalScript::Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

void ModalScript::Poll() {
    // A fresh one-shot timer each time, so that it also fires inside the modal loops that a step
    // starts.
    timer_.StartOnce(20);
    wxDialog* dialog = TopModalDialog();
    if (dialog != lastActedOn_) sawOtherSince_ = true;
    if (steps_.empty() || !dialog) return;
    // A dialog that a step has acted on gets its next step only after something else was on top
    // (a message box it opened, say), so a step never runs twice on one appearance.
    const bool fresh = dialog->GetName() != kHandled;
    if (!fresh && dialog == lastActedOn_ && !sawOtherSince_) return;
    if (dialog != waitingFor_) {
        waitingFor_ = dialog;
        waited_.Start();
    }
    // A window manager frames, places and focuses a new dialog a moment after it is mapped; input
    // and positions mean what they should only after that. A bare display has no one to do it.
    if (WindowManagerRuns() && !dialog->IsActive() && waited_.Time() < 5000) return;
    waitingFor_ = nullptr;
    dialog->SetName(kHandled);
    lastActedOn_ = dialog;
    sawOtherSince_ = false;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    dialog->Update();
    step(dialog);
}

wxDialog* TopModalDialog() {
    wxDialog* top = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && dialog->IsShown()) top = dialog;
    }
    return top;
}

void Settle(int milliseconds) {
    wxStopWatch watch;
    while (watch.Time() < milliseconds) {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        else
            wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    wxStopWatch watch;
    while (!condition()) {
        if (watch.Time() >= milliseconds) return false;
        Settle(10);
    }
    Settle(20);
    return true;
}

namespace {

std::string WindowTitle(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &remaining, &data) == Success &&
        data && count > 0)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return title;
}

// The window manager's frame (a child of the root) around this process's shown window of that
// title, topmost first.
Window FrameOf(Display* display, Window under, Window frame, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = count; i > 0 && !found; --i) {
        const Window child = children[i - 1];
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, child, &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        const Window top = frame ? frame : child;
        if (WindowTitle(display, child) == title)
            found = top;
        else
            found = FrameOf(display, child, top, title);
    }
    if (children) XFree(children);
    return found;
}

// What the screen shows of the window with its frame, as a user sees it; empty on a bare display.
wxImage FramedCapture(wxWindow* window) {
    wxImage image;
    if (!WindowManagerRuns()) return image;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return image;
    const Window root = DefaultRootWindow(display);
    if (const Window frame = FrameOf(display, root, 0, window->GetLabel().ToStdString())) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, frame, &attributes);
        if (XImage* shot = XGetImage(display, root, attributes.x, attributes.y, attributes.width,
                                     attributes.height, AllPlanes, ZPixmap)) {
            image.Create(attributes.width, attributes.height);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) {
                    const unsigned long pixel = XGetPixel(shot, x, y);
                    image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
                }
            XDestroyImage(shot);
        }
    }
    XCloseDisplay(display);
    return image;
}

}  // namespace

wxRect OuterRect(wxWindow* window) {
    wxRect rect;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return rect;
    XSync(display, False);
    const Window root = DefaultRootWindow(display);
    if (const Window outer = FrameOf(display, root, 0, window->GetLabel().ToStdString())) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, outer, &attributes))
            rect =
                wxRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                       attributes.height + 2 * attributes.border_width);
    }
    XCloseDisplay(display);
    return rect;
}

std::string Screenshot(wxWindow* window, const std::string& name) {
    window->Refresh();
    window->Update();
    Settle(150);
    wxImage image = FramedCapture(window);
    if (!image.IsOk()) {
        const wxRect rect(window->GetClientAreaOrigin(), window->GetClientSize());
        wxBitmap bitmap(rect.width, rect.height, 24);
        {
            wxClientDC source(window);
            wxMemoryDC memory(bitmap);
            memory.Blit(0, 0, rect.width, rect.height, &source, 0, 0);
        }
        image = bitmap.ConvertToImage();
    }
    const char* folder = std::getenv("QZ_SCREENSHOT_DIR");
    const std::filesystem::path dir = folder && *folder ? folder : "screenshots";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qz-creator-ui-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern + "/";
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string TakeBox(wxDialog* box) {
    auto* message = dynamic_cast<wxGenericMessageDialog*>(box);
    if (!message) return "(not a message box: " + box->GetTitle().ToStdString() + ")";
    const std::string text = message->GetMessage().ToStdString();
    box->EndModal(wxID_OK);
    return text;
}

void Click(wxWindow* dialog, int id) {
    wxWindow* control = dialog->FindWindow(id);
    if (!control) return;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(click);
}

}  // namespace qz::creator::test
