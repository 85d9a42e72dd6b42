// Label: a static text that draws itself in a font and colours of its own.
#include "Label.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace qz::installer {

// The window has no border and repaints fully on resize, so a vertically centred line moves when
// the height changes. It starts with system colours and the default GUI font, and the font is
// built before the first paint.
Label::Label(wxWindow* parent, wxWindowID id, const wxRect& rect, Layout layout)
    : wxWindow(parent, id, rect.GetPosition(), rect.GetSize(),
               wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      layout_(layout),
      textColour_(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)),
      backgroundBrush_(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)) {
    const wxFont guiFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The face name is cut to kMaxFaceNameLength characters here and in SetFontFace, so both paths
    // keep the same limit.
    fontDescription_.faceName = guiFont.GetFaceName().ToStdString().substr(0, kMaxFaceNameLength);
    fontDescription_.height = guiFont.GetPixelSize().GetHeight();
    fontDescription_.weight = guiFont.GetNumericWeight();
    CreateFont();
    // wxAutoBufferedPaintDC needs the paint background style, and OnPaint clears the whole area
    // itself with backgroundBrush_.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &Label::OnPaint, this);
}

void Label::SetLabel(const wxString& text) {
    text_ = text;
    RedrawNow();
}

void Label::SetFontFace(const std::string& faceName) {
    fontDescription_.faceName = faceName.substr(0, kMaxFaceNameLength);
    CreateFont();
    RedrawNow();
}

void Label::SetFontHeight(int pixels) {
    fontDescription_.height = pixels;
    CreateFont();
    RedrawNow();
}

void Label::SetFontBold(bool bold) {
    // 700 and 400 are wx's numeric weights for bold and normal.
    fontDescription_.weight = bold ? 700 : 400;
    CreateFont();
    RedrawNow();
}

void Label::SetForeground(const wxColour& colour) {
    textColour_ = colour;
    RedrawNow();
}

// Nothing is repainted here, so the new brush shows at the next paint.
void Label::SetBackground(const wxColour& colour) {
    backgroundBrush_ = wxBrush(colour);
}

void Label::CreateFont() {
    // A zero width with a pixel height lets the face choose its own character width for that
    // height.
    wxFontInfo info(wxSize(0, fontDescription_.height));
    info.Weight(fontDescription_.weight);
    // With an empty face name, wx picks its default face.
    if (!fontDescription_.faceName.empty()) {
        info.FaceName(fontDescription_.faceName);
    }
    font_ = wxFont(info);
}

// Refresh only marks the window for repainting, and Update paints it before returning, even while
// no event loop runs.
void Label::RedrawNow() {
    Refresh();
    Update();
}

void Label::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(backgroundBrush_);
    dc.Clear();
    dc.SetFont(font_);
    dc.SetTextForeground(textColour_);
    // Transparent mode keeps the text from painting its own background over the brush.
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

    const wxSize client = GetClientSize();
    // Clipping to the client area cuts text that is wider or taller than the label at its edge.
    dc.SetClippingRegion(wxRect(client));
    if (layout_ == Layout::CentredLine) {
        // A centred line shows the text up to its first line end only.
        const wxString line = text_.BeforeFirst('\n');
        const wxSize extent = dc.GetTextExtent(line);
        // The text is centred only vertically and starts at x 0. For example, a client height of
        // 20 and a text height of 14 give y = 3.
        dc.DrawText(line, 0, (client.GetHeight() - extent.GetHeight()) / 2);
    } else {
        dc.DrawText(text_, 0, 0);
    }
}

}  // namespace qz::installer
