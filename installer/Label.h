// Label: a static text that draws itself in a font and colours of its own (the banner lines).
#ifndef QZ_INSTALLER_LABEL_H
#define QZ_INSTALLER_LABEL_H

#include <string>

#include <wx/brush.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/window.h>

namespace qz::installer {

class Label : public wxWindow {
  public:
    enum class Layout {
        CentredLine,     // one line, centred vertically
        LeftNoWordWrap,  // from the top left corner; lines are never wrapped
    };

    // Starts with the system's window-text colour, a button-face background and the default GUI
    // font. Text wider than the label is cut at its edge.
    Label(wxWindow* parent, wxWindowID id, const wxRect& rect, Layout layout);

    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return text_; }

    // Each of these creates the font anew from the description and redraws at once.
    void SetFontFace(const std::string& faceName);  // at most 31 characters are kept
    void SetFontHeight(int pixels);
    void SetFontBold(bool bold);  // weight 700 when on, 400 when off
    // Redraws at once.
    void SetForeground(const wxColour& colour);
    // Seen at the next repaint.
    void SetBackground(const wxColour& colour);

    const wxColour& TextColour() const { return textColour_; }
    const wxBrush& BackgroundBrush() const { return backgroundBrush_; }
    const std::string& FontFace() const { return fontDescription_.faceName; }
    int FontHeight() const { return fontDescription_.height; }
    int FontWeight() const { return fontDescription_.weight; }
    const wxFont& LabelFont() const { return font_; }

    bool AcceptsFocus() const override { return false; }

    static constexpr std::size_t kMaxFaceNameLength = 31;

  private:
    struct FontDescription {
        std::string faceName;
        int height = 0;  // character height in pixels
        int weight = 400;
    };

    void CreateFont();
    void RedrawNow();
    void OnPaint(wxPaintEvent& event);

    Layout layout_;
    wxString text_;
    wxColour textColour_;
    wxBrush backgroundBrush_;
    FontDescription fontDescription_;
    wxFont font_;
};

}  // namespace qz::installer

#endif
