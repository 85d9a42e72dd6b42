// QZInstallerDlg: the login page (dialog 102), the banner over the target server's login fields.
#ifndef QZ_INSTALLER_QZINSTALLERDLG_H
#define QZ_INSTALLER_QZINSTALLERDLG_H

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Label.h"

namespace qz::installer {

class QZInstallerDlg : public wxPanel {
  public:
    // Created inside the main window, filling `rect` of its client area. Enter and Escape typed
    // inside the page do nothing.
    QZInstallerDlg(wxWindow* parent, const wxRect& rect);

    Label* BannerLine1() const { return bannerLine1_; }
    Label* BannerLine2() const { return bannerLine2_; }
    wxTextCtrl* ServerField() const { return server_; }
    wxTextCtrl* PortField() const { return port_; }
    wxTextCtrl* UserField() const { return user_; }
    wxTextCtrl* PasswordField() const { return password_; }
    // Who signed the setup: "Signed by <name> (<fingerprint>)", "Not signed", ...
    wxStaticText* SignatureLine() const { return signature_; }
    // What the install would change; undo of this setup's last install on the target.
    wxButton* ShowChangesButton() const { return showChanges_; }
    wxButton* UndoLastInstallButton() const { return undoLastInstall_; }

    // The first login field that is still empty, or nullptr when all four hold text.
    wxTextCtrl* FirstEmptyField() const;

  private:
    void OnInitialise();

    Label* bannerLine1_ = nullptr;
    Label* bannerLine2_ = nullptr;
    wxTextCtrl* server_ = nullptr;
    wxTextCtrl* port_ = nullptr;
    wxTextCtrl* user_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxStaticText* signature_ = nullptr;
    wxButton* showChanges_ = nullptr;
    wxButton* undoLastInstall_ = nullptr;
};

// Makes `page` ignore Enter and Escape typed in any of its controls, as a page without OK and
// Cancel of its own.
void IgnoreDialogKeys(wxWindow* page);

}  // namespace qz::installer

#endif
