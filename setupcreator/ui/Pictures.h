// The program's own pictures: icon 128 (the windows' icon) and bitmap 137 (the about dialog).
#ifndef QZ_SETUPCREATOR_UI_PICTURES_H
#define QZ_SETUPCREATOR_UI_PICTURES_H

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace qz::creator {

wxIconBundle AppIcons();
wxBitmap AboutBitmap();

}  // namespace qz::creator

#endif
