// The main dialog of the setup creator: the container, the data list, the target server, the
// import options, and "Create Setup Program"; plus the about dialog.
#ifndef QZ_SETUPCREATOR_UI_QZSETUPCREATORDLG_H
#define QZ_SETUPCREATOR_UI_QZSETUPCREATORDLG_H

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "BuildSurroundings.h"
#include "DataRows.h"
#include "SetupSignature.h"

namespace qz::creator {

// The about dialog (dialog 100); closed with the title bar's close button or Esc.
class AboutDlg : public wxDialog {
  public:
    enum { ID_DIALOG = 100, ID_WEB_ADDRESS = 1200 };
    static const char* const kWebAddress;
    explicit AboutDlg(wxWindow* parent);
};

// The toolkit takes numbers below 32768 only for windows and menu items; a command number above
// that is carried as the number less 30000 ("Move Up", 32777, is 2777).
constexpr int CommandId(int command) {
    return command > 32767 ? command - 30000 : command;
}

class QZSetupCreatorDlg : public wxDialog {
  public:
    enum {
        ID_DIALOG = 102,
        ID_CREATE = 1,  // "Create Setup Program", the dialog's OK
        ID_DATA_LIST = 1000,
        ID_SELECT = 1002,
        ID_CONTAINER_NAME = 1003,
        ID_ADD_DATA = 1004,
        ID_TARGET_PORT = 1007,
        ID_TARGET_USER = 1008,
        ID_TARGET_SERVER = 1010,
        ID_ABOUT_BUTTON = 1011,
        ID_TITLE = 1012,
        ID_DISABLE_FILTERS = 1013,
        ID_DELETE_EXTRA_FIELDS = 1014,
        ID_REPLACE_OBJECTS = 1015,
        ID_SUBTITLE = 1016,
        ID_CONTAINER_KIND = 1017,
        ID_CONFLICTING_TYPES = 1020,
        ID_CONFLICTING_TYPES_LABEL = 1021,
        // Signing the setup as it is built.
        ID_SIGN = 1030,
        ID_SIGN_KEY = 1031,
        ID_SIGN_BROWSE = 1032,
        // Menu 138 and the data list's menu 132.
        ID_EXIT = CommandId(57665),
        ID_REMOVE = CommandId(32771),
        ID_LOGIN = CommandId(32773),
        ID_ACCOUNTS = CommandId(32774),
        ID_HELP_CONTENTS = CommandId(32775),
        ID_ABOUT = CommandId(32776),
        ID_MOVE_UP = CommandId(32777),
        ID_MOVE_DOWN = CommandId(32778),
        ID_OPTION_1 = CommandId(32779),
        ID_OPTION_5 = CommandId(32783),
        // The strip that opens the menus of menu 138.
        ID_MENU_FILE = 2001,
        ID_MENU_TOOLS = 2002,
        ID_MENU_HELP = 2003,
    };

    QZSetupCreatorDlg(wxWindow* parent, const std::string& programFolder);
    ~QZSetupCreatorDlg() override;

    // Runs the start-up login; false when it was not ended with OK (the program then ends with
    // exit status 1 and the dialog is never shown).
    bool Initialise();

    const std::string& programFolder() const { return programFolder_; }
    SourceConnection& connection() { return connection_; }

    // The request that "Create Setup Program" hands to a builder: the chosen container and data
    // rows as the dialog keeps them, the other fields as their controls hold them.
    SetupRequest MakeRequest() const;

    // The data list's popup menu for the row of that name ("Group" and "User" grey option 4); the
    // row's current option, "1" to "5", is the one marked.
    static std::unique_ptr<wxMenu> MakeDataListMenu(const std::string& rowName,
                                                    char currentOption = '5');
    // The three menus of menu 138.
    static std::unique_ptr<wxMenu> MakeMenu(int strip);

    // Handlers, by control and command number.
    void OnSelect();
    void OnKindChanged();
    void OnReplaceObjects();
    void OnLoginAgain();
    void OnAccounts();
    void OnHelpContents();
    void OnAbout();
    void OnCreate();
    void OnAddData();
    void OnDataListContextMenu(const wxPoint& screenPoint);
    void OnRemove();
    void OnMove(bool down);
    void OnSetOption(int command);

    // The surroundings that the builders run in: this dialog and a progress window over it.
    std::unique_ptr<BuildSurroundings> MakeSurroundings();

    // "QZSetup Creator 2.0 — Demo on alpha": who is logged in where.
    static wxString TitleFor(const ApiControl& control);

    // Opens the help page in the desktop's browser; false when there is none to open it.
    std::function<bool(const wxString& page)> openHelpPage;

  private:
    // The controls, group by group: each part makes its controls on the dialog and returns
    // them laid out; BuildControls puts the parts together.
    void BuildControls();
    wxSizer* MakeMenuStrip();
    wxSizer* MakeContainerGroup();
    wxSizer* MakeDataGroup();
    wxSizer* MakeTargetGroup();
    wxSizer* MakeOptionsGroup();
    // The About and Create buttons; `create` receives the latter.
    wxSizer* MakeButtonRow(wxButton*& create);
    void BindHandlers();
    // Shows the data rows in the data list, row for row; the selection stays where it was.
    void ShowDataRows();
    // Forgets the chosen container and its data rows.
    void ClearContainer();
    // The row "Sign with key" and its key file; the choice and the file are kept in the settings.
    wxSizer* MakeSignRow();
    void OnSignChanged();
    void OnBrowseKey();
    // The key to sign with when "Sign with key" is checked: read from its file and opened with
    // the passphrase the user types. False, after saying why, when the build must not start.
    bool OpenSigningKey(std::optional<SecretKey>& key);

    std::string programFolder_;
    SourceConnection connection_;
    // The truth the dialog shows: the container's kind and name and the data rows. The other
    // fields of the request are read from their controls when a setup is created.
    SetupRequest chosen_;

    wxTextCtrl* containerName_ = nullptr;
    wxChoice* containerKind_ = nullptr;
    wxListCtrl* dataList_ = nullptr;
    wxTextCtrl* targetServer_ = nullptr;
    wxTextCtrl* targetPort_ = nullptr;
    wxTextCtrl* targetUser_ = nullptr;
    wxCheckBox* disableFilters_ = nullptr;
    wxCheckBox* replaceObjects_ = nullptr;
    wxCheckBox* deleteExtraFields_ = nullptr;
    wxChoice* conflictingTypes_ = nullptr;
    wxTextCtrl* title_ = nullptr;
    wxTextCtrl* subtitle_ = nullptr;
    wxCheckBox* sign_ = nullptr;
    wxTextCtrl* signKey_ = nullptr;
};

}  // namespace qz::creator

#endif
