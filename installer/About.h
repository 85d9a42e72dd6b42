// About: the about box (dialog 135) with the installer's logo, version and build.
#ifndef QZ_INSTALLER_ABOUT_H
#define QZ_INSTALLER_ABOUT_H

#include <wx/dialog.h>

namespace qz::installer {

// No buttons: the close box or Escape closes it.
class About : public wxDialog {
  public:
    explicit About(wxWindow* parent);
};

}  // namespace qz::installer

#endif
