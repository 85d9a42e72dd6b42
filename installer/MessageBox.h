// The installer's message boxes: the system's icon beside wrapped text, and buttons of their
// normal size at the right under it.
#ifndef QZ_INSTALLER_MESSAGEBOX_H
#define QZ_INSTALLER_MESSAGEBOX_H

#include <wx/msgdlg.h>

namespace qz::installer {

// A box in the manner of wxMessageDialog: `style` holds wxOK or wxYES_NO and one icon flag
// (without one, the information icon; a question box, the question icon). Captioned with the
// installer's name.
class InstallerMessageBox : public wxMessageDialogBase {
  public:
    InstallerMessageBox(wxWindow* parent, const wxString& text, long style);

    // The text is wrapped at this width (pixels at the standard resolution).
    static constexpr int kTextWidth = 420;
};

}  // namespace qz::installer

#endif
