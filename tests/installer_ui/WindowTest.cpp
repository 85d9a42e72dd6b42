// Support for tests that drive the installer's real windows on a (virtual) display.
#include "WindowTest.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "ScreenCapture.h"

namespace qz::installer::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool held = false;
    bool finished = false;
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!finished) {
            held = done();
            finished = held || std::chrono::steady_clock::now() > deadline;
        }
        // A modal loop that runs inside this one (an open dialog) must end first; until then
        // the wait goes on checking.
        if (finished && wxEventLoopBase::GetActive() == &loop) {
            loop.ScheduleExit();
        }
    });
    timer.Start(20);
    loop.Run();
    timer.Stop();
    return held;
}

void Settle(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    WaitUntil([&] { return std::chrono::steady_clock::now() >= until; }, time * 2);
}

void Click(wxWindow* control) {
    wxUIActionSimulator simulator;
    const wxSize size = control->GetSize();
    simulator.MouseMove(
        control->ClientToScreen(wxPoint(size.GetWidth() / 2, size.GetHeight() / 2)));
    Settle(std::chrono::milliseconds(100));
    simulator.MouseClick();
    Settle(std::chrono::milliseconds(100));
}

void TypeText(const std::string& text) {
    wxUIActionSimulator simulator;
    simulator.Text(text.c_str());
    // The display delivers the keys in its own time; on a busy machine a long text can take more
    // than a moment to arrive in the field that has the focus.
    auto* field = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
    if (field) {
        WaitUntil([&] { return field->GetValue().ToStdString().find(text) != std::string::npos; },
                  std::chrono::seconds(5));
    }
    Settle(std::chrono::milliseconds(100));
}

void PressKey(int keyCode) {
    SendKey(keyCode);
    Settle(std::chrono::milliseconds(100));
}

void SendKey(int keyCode) {
    wxUIActionSimulator simulator;
    simulator.Char(keyCode);
}

void FocusOn(wxWindow* window) {
    wxGetTopLevelParent(window)->Raise();
    window->SetFocus();
    WaitUntil(
        [&] {
            for (wxWindow* focus = wxWindow::FindFocus(); focus != nullptr;
                 focus = focus->GetParent()) {
                if (focus == window) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(5));
}

ModalAnswerer::ModalAnswerer() {
    Register();
}

ModalAnswerer::~ModalAnswerer() {
    Unregister();
}

int ModalAnswerer::Enter(wxDialog* dialog) {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        messages.push_back(box->GetMessage().utf8_string());
        messageStyles.push_back(box->GetMessageDialogStyle());
        return (box->GetMessageDialogStyle() & wxYES_NO) ? yesNoAnswer : wxID_OK;
    }
    open_.insert(dialog);
    if (onDialog) {
        dialog->CallAfter([this, dialog] {
            WaitUntil([dialog] { return dialog->IsShownOnScreen(); });
            Settle();
            onDialog(dialog);
            // A dialog that the test failed to close must not leave the run waiting for ever.
            guards_.push_back(std::make_unique<wxTimer>());
            wxTimer* guard = guards_.back().get();
            guard->Bind(wxEVT_TIMER, [this, dialog](wxTimerEvent&) {
                if (open_.count(dialog) != 0 && dialog->IsModal()) {
                    forced_.insert(dialog);
                    dialog->EndModal(wxID_CANCEL);
                }
            });
            guard->StartOnce(5000);
        });
    }
    return wxID_NONE;
}

void ModalAnswerer::Exit(wxDialog* dialog) {
    if (open_.erase(dialog) != 0 && onClosed) {
        onClosed(dialog, forced_.count(dialog) == 0);
    }
    forced_.erase(dialog);
}

wxBitmap CaptureClientArea(wxWindow* window) {
    window->Update();
    const wxSize size = window->GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC memory(bitmap);
    wxClientDC client(window);
    memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &client, 0, 0);
    memory.SelectObject(wxNullBitmap);
    return bitmap;
}

std::filesystem::path SaveScreenshot(wxWindow* window, const std::string& name) {
    const char* configured = std::getenv("QZ_SCREENSHOT_DIR");
    const std::filesystem::path folder = configured != nullptr ? configured : "screenshots";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / (name + ".png");
    // Controls shown a moment ago are laid out and drawn only when the event loop runs.
    Settle();
    // Under a window manager the picture is the window as a user sees it, in the manager's frame.
    wxImage framed;
    if (qz::test::WindowManagerRuns())
        framed = qz::test::CaptureShown(window->GetLabel().ToStdString());
    if (framed.IsOk())
        framed.SaveFile(path.string(), wxBITMAP_TYPE_PNG);
    else
        CaptureClientArea(window).SaveFile(path.string(), wxBITMAP_TYPE_PNG);
    return path;
}

ShownInstaller::ShownInstaller(const std::string& installerFolder) {
    state.installerFolder = installerFolder;
    dialog = new MainDialog(state);
    initialised = dialog->Initialise();
    if (initialised) {
        dialog->Show();
        WaitUntil([this] { return dialog->IsShownOnScreen(); });
        Settle();
    }
}

ShownInstaller::~ShownInstaller() {
    dialog->Destroy();
    Settle(std::chrono::milliseconds(50));
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string ManifestLine(const std::string& key, const std::string& value) {
    std::string line = key;
    line.resize(18, ' ');
    return line + ": " + value + "\r\n";
}

}  // namespace qz::installer::test
