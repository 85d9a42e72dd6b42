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

namespace qz::creator::test {

namespace {
const wxString kHandled = "handled-by-test";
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

wxRect OuterRect(wxWindow* window) {
    return qz::test::ShownRect(window->GetLabel().ToStdString());
}

std::string Screenshot(wxWindow* window, const std::string& name) {
    window->Refresh();
    window->Update();
    Settle(150);
    return ScreenshotNow(window, name);
}

std::string ScreenshotNow(wxWindow* window, const std::string& name) {
    wxImage image;
    if (WindowManagerRuns()) image = qz::test::CaptureShown(window->GetLabel().ToStdString());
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
