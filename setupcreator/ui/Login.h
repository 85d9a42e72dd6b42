// The login dialog: connects to the default account's server and proves the login with a query.
#ifndef QZ_SETUPCREATOR_UI_LOGIN_H
#define QZ_SETUPCREATOR_UI_LOGIN_H

#include <string>

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "Connection.h"

namespace qz::creator {

// The login dialog (dialog 131). After OK, control() holds the connection record of a proven
// login.
class Login : public wxDialog {
  public:
    enum {
        ID_DIALOG = 131,
        ID_USER = 1035,
        ID_PASSWORD = 1034,
        ID_SERVER = 1006,
        ID_ACCOUNTS = 1204,
    };

    Login(wxWindow* parent, const std::string& programFolder);

    const ApiControl& control() const { return connection_.control; }
    const std::string& defaultServer() const { return defaultServer_; }
    const std::string& defaultPort() const { return defaultPort_; }

    wxComboBox* userField() const { return user_; }
    wxTextCtrl* passwordField() const { return password_; }
    wxTextCtrl* serverField() const { return server_; }

    // The handlers of OK and "Accounts".
    void OnLogin();
    void OnAccounts();

  private:
    void ReadDefaultEntry();

    std::string programFolder_;
    std::string defaultServer_;
    std::string defaultPort_;
    std::string defaultUser_;
    SourceConnection connection_;
    wxComboBox* user_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxTextCtrl* server_ = nullptr;
};

}  // namespace qz::creator

#endif
