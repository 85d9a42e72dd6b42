// The installer's dialog font, dialog-unit geometry and embedded pictures.
#include "Resources.h"

#include <wx/fontenum.h>
#include <wx/image.h>

#include "pictures/EmbeddedPictures.h"

namespace qz::installer {

wxFont DialogFont() {
    static const char* const kClassicFace = "MS Sans Serif";
    if (wxFontEnumerator::IsValidFacename(kClassicFace)) {
        return wxFont(wxFontInfo(8).FaceName(kClassicFace));
    }
    return wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS));
}

// The origin and the size are converted separately through the window's font, so each matches what
// ConvertDialogToPixels gives on its own.
wxRect DialogRect(const wxWindow* window, int x, int y, int width, int height) {
    return wxRect(window->ConvertDialogToPixels(wxPoint(x, y)), DialogSize(window, width, height));
}

wxSize DialogSize(const wxWindow* window, int width, int height) {
    return window->ConvertDialogToPixels(wxSize(width, height));
}

wxBitmap LoadPicture(Picture picture, const wxSize& size) {
    const EmbeddedPicture png = FindEmbeddedPicture(static_cast<int>(picture));
    wxBitmap bitmap = wxBitmap::NewFromPNGData(png.data, png.size);
    // A bitmap that did not decode, a default size or an already matching size is returned as
    // decoded; only a real mismatch pays for the high-quality rescale.
    if (!bitmap.IsOk() || size == wxDefaultSize || bitmap.GetSize() == size) {
        return bitmap;
    }
    wxImage image = bitmap.ConvertToImage();
    image.Rescale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_HIGH);
    return wxBitmap(image);
}

wxString ToWindowText(const std::string& text) {
    wxString converted = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from non-empty bytes
    // calls for the fallback. Latin-1 maps each byte to one character, so a lone 0xE9 shows as é.
    if (converted.empty() && !text.empty()) {
        converted = wxString(text.data(), wxConvISO8859_1, text.size());
    }
    return converted;
}

std::string FromWindowText(const wxString& text) {
    // The length comes from the buffer, so embedded NUL characters survive the conversion.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

}  // namespace qz::installer
