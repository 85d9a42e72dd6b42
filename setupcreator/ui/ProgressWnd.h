// The small captioned window that says what a build is doing, disables the main window while it
// is up, and remembers where the user last left it.
#ifndef QZ_SETUPCREATOR_UI_PROGRESSWND_H
#define QZ_SETUPCREATOR_UI_PROGRESSWND_H

#include <string>

#include <wx/font.h>
#include <wx/frame.h>
#include <wx/stattext.h>

namespace qz::creator {

class ProgressWnd {
  public:
    enum { ID_LABEL = 11 };
    static constexpr size_t kMaxMessage = 511;

    // Opens the window at once (over owner, or the application's main window when none).
    ProgressWnd(wxWindow* owner, const std::string& caption, bool unused = false);
    ~ProgressWnd();
    ProgressWnd(const ProgressWnd&) = delete;
    ProgressWnd& operator=(const ProgressWnd&) = delete;

    bool OpenWindow(wxWindow* owner, const std::string& caption);
    bool MakeModal(const std::string& caption, bool unused = false);
    // printf-style; the formatted text is cut to at most 511 characters.
    void ShowMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text as it stands (cut to at most 511 characters).
    void ShowText(const std::string& text);
    void PumpMessages(bool unused = false);
    // Lets the desktop repaint and move the windows while a server call runs: paint, size and
    // timer events only. Input waits until the call is over, so nothing the user does can start
    // work of the program inside it.
    void PumpRepaints();
    void Dismiss();

    wxFrame* window() const { return window_; }
    wxStaticText* label() const { return label_; }
    bool modal() const { return modal_; }

    bool rememberPosition = true;
    int lineCount = 6;

  private:
    void FitToLines(int lines, int width);
    void PaintNow();
    void RestorePosition();
    void StorePosition();

    wxFrame* window_ = nullptr;
    wxStaticText* label_ = nullptr;
    wxFont font_;
    std::string title_ = "Progress";
    bool modal_ = false;
};

}  // namespace qz::creator

#endif
