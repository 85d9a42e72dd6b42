// The program's own pictures: icon 128 (the windows' icon) and bitmap 137 (the about dialog).
#include "Pictures.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "CreatorPictures.h"  // generated from pictures/*.png by the build

namespace qz::creator {

namespace {

wxImage Decode(const unsigned char* data, size_t size) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(data, size);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}

}  // namespace

wxIconBundle AppIcons() {
    wxIconBundle icons;
    for (auto [data, size] :
         {std::pair{kIcon128_16, sizeof kIcon128_16}, std::pair{kIcon128_32, sizeof kIcon128_32},
          std::pair{kIcon128_48, sizeof kIcon128_48}}) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(Decode(data, size)));
        icons.AddIcon(icon);
    }
    return icons;
}

wxBitmap AboutBitmap() {
    return wxBitmap(Decode(kBitmap137, sizeof kBitmap137));
}

}  // namespace qz::creator
