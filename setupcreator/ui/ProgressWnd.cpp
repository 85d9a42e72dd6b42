// The small captioned window that says what a build is doing, disables the main window while it
// is up, and remembers where the user last left it.
#include "ProgressWnd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include "DialogSupport.h"
#include "Fields.h"

namespace qz::creator {

namespace {

constexpr int kWidth = 390;
constexpr int kHeight = 130;
constexpr int kMargin = 10;

wxWindow* MainWindow() {
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

}  // namespace

ProgressWnd::ProgressWnd(wxWindow* owner, const std::string& caption, bool) {
    title_ = caption;
    OpenWindow(owner, caption);
}

ProgressWnd::~ProgressWnd() {
    Dismiss();
}

bool ProgressWnd::OpenWindow(wxWindow* owner, const std::string& caption) {
    font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (!owner) owner = MainWindow();
    window_ = new wxFrame(owner, wxID_ANY, ToWx(caption), wxPoint(0, 0), wxSize(kWidth, kHeight),
                          wxCAPTION | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR);
    window_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    window_->SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
    window_->SetFont(font_);
    window_->Bind(wxEVT_ERASE_BACKGROUND, [this](wxEraseEvent& event) {
        wxDC* dc = event.GetDC();
        if (!dc) return;
        dc->SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        dc->Clear();
    });
    // The user can only move the window; closing it is not theirs to do.
    window_->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        if (event.CanVeto()) event.Veto();
    });

    // A frame stretches a lone child over its whole client area; the label sits on a panel that
    // takes that place, so it keeps its own rectangle.
    auto* panel = new wxPanel(window_, wxID_ANY);
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    panel->SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
    label_ = new wxStaticText(panel, ID_LABEL, wxEmptyString, wxPoint(0, 0), wxSize(10, 20),
                              wxALIGN_LEFT | wxST_NO_AUTORESIZE);
    label_->SetFont(font_);

    FitToLines(lineCount, kWidth);
    if (rememberPosition)
        RestorePosition();
    else
        window_->CentreOnParent();
    if (!window_->IsShown()) {
        window_->ShowWithoutActivating();
        window_->Refresh();
        window_->Update();
    }
    return true;
}

void ProgressWnd::FitToLines(int lines, int width) {
    wxString sample = "M";
    for (int line = 1; line < lines; ++line) sample += "\nM";
    wxClientDC dc(window_);
    dc.SetFont(font_);
    wxCoord textWidth = 0, textHeight = 0;
    dc.GetMultiLineTextExtent(sample, &textWidth, &textHeight);
    window_->SetClientSize(width + 2 * kMargin, textHeight + 2 * kMargin);
    window_->Refresh();
    // 28 pixels hold the two lines of a step text in a small font; a larger one gets the
    // height of two of its lines.
    const int twoLines = 2 * dc.GetCharHeight() + 2;
    label_->SetSize(11, 15, 387, std::max(28, twoLines));
}

bool ProgressWnd::MakeModal(const std::string& caption, bool) {
    if (!window_ && !OpenWindow(MainWindow(), caption)) return false;
    if (wxWindow* main = MainWindow(); main && main != window_) main->Disable();
    window_->Enable();
    modal_ = true;
    return true;
}

void ProgressWnd::ShowMessage(const char* format, ...) {
    if (!window_) return;
    char text[kMaxMessage + 1];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf stops at the buffer's end; the cut then keeps whole characters only.
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    ShowText(text);
}

void ProgressWnd::ShowText(const std::string& text) {
    if (!window_) return;
    label_->SetLabelText(ToWx(CutToBytes(text, kMaxMessage)));
}

void ProgressWnd::PumpMessages(bool) {
    if (!window_) return;
    if (wxWindow::FindFocus() != window_) window_->SetFocus();
    // Let pending repaints and input run; a quit request stays pending for the main loop.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    else if (wxTheApp)
        wxTheApp->Yield(true);
    PaintNow();
}

void ProgressWnd::PaintNow() {
    // The desktop paints on its own frame clock, which a single yield may leave waiting; the
    // window is painted here and now, so that the text just set is on the screen.
    if (window_) window_->Update();
}

void ProgressWnd::PumpRepaints() {
    if (!window_) return;
    constexpr long kRepaints = wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(kRepaints);
    } else if (wxAppTraits* traits = wxTheApp ? wxTheApp->GetTraits() : nullptr) {
        // No loop runs (the window was opened before the program's first one): a passing loop
        // does the yielding, as the application's own Yield would.
        std::unique_ptr<wxEventLoopBase> passing(traits->CreateEventLoop());
        if (passing) passing->YieldFor(kRepaints);
    }
    PaintNow();
}

void ProgressWnd::Dismiss() {
    if (!window_) return;
    if (rememberPosition) StorePosition();
    if (modal_) {
        modal_ = false;
        if (wxWindow* main = MainWindow(); main && main != window_) main->Enable();
    }
    window_->Destroy();
    window_ = nullptr;
    label_ = nullptr;
}

void ProgressWnd::RestorePosition() {
    wxConfigBase* config = wxConfigBase::Get();
    long x = -1, y = -1;
    if (config) {
        config->Read("/Settings/X", &x, -1);
        config->Read("/Settings/Y", &y, -1);
    }
    const wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetGeometry();
    if (x < 0 || x >= screen.GetWidth() || y < 0 || y >= screen.GetHeight())
        window_->CentreOnParent();
    else
        window_->Move(static_cast<int>(x), static_cast<int>(y));
}

void ProgressWnd::StorePosition() {
    if (!window_) return;
    wxConfigBase* config = wxConfigBase::Get();
    if (!config) return;
    const wxPoint position = window_->GetPosition();
    config->Write("/Settings/X", static_cast<long>(position.x));
    config->Write("/Settings/Y", static_cast<long>(position.y));
    config->Flush();
}

}  // namespace qz::creator
