// The main dialog of the setup creator: the container, the data list, the target server, the
// import options, and "Create Setup Program"; plus the about dialog.
#include "QZSetupCreatorDlg.h"

#include <chrono>

#include <wx/busyinfo.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/textdlg.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "Accounts.h"
#include "ContainerExport.h"
#include "DialogIds.h"
#include "DialogSupport.h"
#include "ListDlg.h"
#include "Login.h"
#include "Pictures.h"
#include "ProcessSecrets.h"
#include "ProgressWnd.h"
#include "SetupBuilder.h"

namespace qz::creator {

namespace {

// The commands of the duplicate options 1 to 5 (the data list's menu).
struct DataOption {
    // The command number as the table gives it; it is passed through CommandId before it is
    // compared with a menu item's identifier or used as one.
    int command;
    // The duplicate option as a character, '1' to '5', which DataOptionText turns into the text
    // shown in the list and the menu.
    char option;
};
// One entry per duplicate option; MakeDataListMenu lists them in this order as the radio items of
// the submenu, and OptionOfCommand searches them.
constexpr DataOption kDataOptions[] = {
    {32779, '1'}, {32780, '2'}, {32781, '3'}, {32782, '4'}, {32783, '5'},
};
// The command whose radio item MakeDataListMenu disables for the "Group" and "User" rows.
constexpr int kReplaceOldRecord = 32782;

// The option of a command as carried (CommandId); 0 for any other command.
char OptionOfCommand(int command) {
    // The menu event carries the converted identifier, so each table entry goes through CommandId
    // before the comparison; for example, the event of CommandId(32781) yields '3'.
    for (const DataOption& option : kDataOptions)
        if (CommandId(option.command) == command) return option.option;
    // Callers treat 0 as "not a duplicate option" and change nothing.
    return 0;
}

constexpr const char* kPackingListMessage =
    "Select the Packing List you want to use in your setup program.\n"
    "Only one Packing List can be selected for each setup.";
constexpr const char* kApplicationMessage =
    "Select the Application you want to use in your setup program.\n"
    "Only one Application can be selected for each setup.";
// Shown above the list in RegularForms mode, when OnAddData picks forms from the chosen packing
// list.
constexpr const char* kDataMessage =
    "Select the Data you want to use in your setup program.\n"
    "Only Regular forms contained in the selected Packing List can be chosen, with the following "
    "exceptions:\n"
    "Group - to ensure proper permissions.\n"
    "QZ System Currency Codes - to ensure currency fields will be installed accurately.";

// The containers' choice is sorted, and "Application" sorts before "Packing List", so the packing
// list stays at index 1.
constexpr int kPackingListIndex = 1;

// The builders' surroundings in the windowed program: boxes over the main dialog, the busy
// cursor, and a progress window that lives from OpenWindow to Dismiss.
class DialogSurroundings : public BuildSurroundings {
  public:
    // The dialog is held, not owned; it must outlive these surroundings, which OnCreate ensures by
    // destroying them before it returns.
    explicit DialogSurroundings(QZSetupCreatorDlg* dialog) : dialog_(dialog) {}
    // The progress window goes first, so that Dismiss re-enables the main window and stores its
    // position; then every busy cursor begun here and still open is ended.
    ~DialogSurroundings() override {
        progress_.reset();
        while (busy_ > 0) ShowArrowCursor();
    }

    // Each call adds one level to the toolkit's busy-cursor count, and busy_ counts the levels so
    // they can be undone.
    void ShowWaitCursor() override {
        wxBeginBusyCursor();
        ++busy_;
    }
    // Ending only levels that ShowWaitCursor began keeps extra calls from ending a busy cursor
    // that other code started.
    void ShowArrowCursor() override {
        if (busy_ == 0) return;
        wxEndBusyCursor();
        --busy_;
    }
    // Yes and No map one to one; Cancel and any other result, such as closing the box, come back
    // as Cancel.
    QuestionAnswer AskQuestion(const std::string& text) override {
        // The qualified name reaches the free function that this class's own ShowMessageBox member
        // would otherwise hide.
        switch (creator::ShowMessageBox(dialog_, text, wxYES_NO | wxCANCEL | wxICON_WARNING)) {
            case wxID_YES:
                return QuestionAnswer::Yes;
            case wxID_NO:
                return QuestionAnswer::No;
            default:
                return QuestionAnswer::Cancel;
        }
    }
    void ShowMessageBox(const std::string& text) override { ShowPlainBox(dialog_, text); }
    // Qualified for the same reason: the member named ShowErrorBox hides the free function inside
    // the class.
    void ShowErrorBox(const std::string& text) override { creator::ShowErrorBox(dialog_, text); }
    bool OpenWindow(const std::string& caption) override {
        // A second OpenWindow replaces the window; the old one is destroyed, which dismisses it.
        progress_ = std::make_unique<ProgressWnd>(dialog_, caption);
        // Succeeds as long as the window really exists.
        return progress_->window() != nullptr;
    }
    void ShowMessage(const std::string& text) override {
        if (progress_) progress_->ShowText(text);
    }
    bool MakeModal(const std::string& caption) override {
        // A build can ask for modality before any OpenWindow; the window is then opened here with
        // the caption given.
        if (!progress_) progress_ = std::make_unique<ProgressWnd>(dialog_, caption);
        return progress_->MakeModal(caption);
    }
    void PumpMessages() override {
        if (progress_) progress_->PumpMessages();
    }
    // Destroying the window dismisses it, re-enabling the main dialog if it had been made modal.
    void Dismiss() override { progress_.reset(); }

    // The server reports every few thousand records; the window changes its text at most ten
    // times a second, and always for the first and the last count.
    void ShowRecordProgress(const std::string& form, std::uint64_t done,
                            std::uint64_t total) override {
        // Without an open window there is nothing to show, and the time of the last drawing stays
        // as it was.
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        // For example, with total 9000 the counts 0 and 9000 always draw; a count of 3000 arriving
        // 40 ms after the last drawing is skipped. The starting time point lies far in the past,
        // so the very first report always draws.
        if (done != 0 && done != total && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        progress_->ShowText(RecordProgressText(form, done, total));
        // Only repaint, size and timer events run, so the user's input cannot start new work while
        // the server call is still going on.
        progress_->PumpRepaints();
    }

  private:
    QZSetupCreatorDlg* dialog_;
    std::unique_ptr<ProgressWnd> progress_;
    int busy_ = 0;
    // When the record text was last put on the screen; ShowRecordProgress measures its 100 ms
    // against it.
    std::chrono::steady_clock::time_point lastDrawn_{};
};

// Sizes in dialog units, as the dialog's layout is given.
wxSize Dlu(wxWindow* dialog, int x, int y) {
    // Dialog units scale with the dialog's font, so the layout keeps its proportions under any
    // font size.
    return wxDLG_UNIT(dialog, wxSize(x, y));
}
int Gap(wxWindow* dialog) {
    // The usual spacing between controls: 4 dialog units across, in pixels.
    return Dlu(dialog, 4, 0).x;
}
int Margin(wxWindow* dialog) {
    // The border around groups and the dialog's edge: 7 dialog units across, in pixels.
    return Dlu(dialog, 7, 0).x;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// About dialog

const char* const AboutDlg::kWebAddress = "https://www.mendara.example/";

AboutDlg::AboutDlg(wxWindow* parent) : wxDialog(parent, ID_DIALOG, "About QZSetup Creator") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    const int margin = wxDLG_UNIT(this, wxSize(7, 0)).x;
    // The picture comes from the program's built-in PNG data, which AboutBitmap decodes.
    top->Add(new wxStaticBitmap(this, wxID_ANY, AboutBitmap()), 0, wxALIGN_CENTER | wxALL, margin);
    for (const char* line : {"version 2.0", "Build - 050103-6", "for QZS 6x"})
        top->Add(new wxStaticText(this, wxID_ANY, line), 0, wxALIGN_CENTER | wxLEFT | wxRIGHT,
                 margin);
    // The label is set only once the button is in the sizer, but still before the size hints are
    // taken, so the fitted size counts the full address.
    auto* web = new wxButton(this, ID_WEB_ADDRESS, wxEmptyString);
    top->Add(web, 0, wxALIGN_CENTER | wxALL, margin);
    SetSizer(top);
    web->SetLabel(kWebAddress);
    // The fitted size is also the least one: a window manager whose frame is taller than the
    // toolkit's first guess then still leaves the whole content its room.
    top->SetSizeHints(this);
    CentreOnParent();
    // Esc is also caught by the key hook below, so that it ends the modal loop with IDCANCEL even
    // though the dialog has no Cancel button.
    SetEscapeId(wxID_CANCEL);
    Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) { wxLaunchDefaultBrowser(kWebAddress); }, ID_WEB_ADDRESS);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            EndModal(IDCANCEL);
        else
            event.Skip();
    });
    // The close button ends the modal loop instead of destroying the dialog, which is a stack
    // object in OnAbout.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(IDCANCEL); });
}

// ---------------------------------------------------------------------------------------------
// Main dialog

QZSetupCreatorDlg::QZSetupCreatorDlg(wxWindow* parent, const std::string& programFolder)
    : wxDialog(parent, ID_DIALOG, "QZSetup Creator 2.0", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      programFolder_(programFolder) {
    // The page is a local path turned into a file URL; OnHelpContents calls whatever function is
    // held here, and when it is empty or returns false it shows a message instead.
    openHelpPage = [](const wxString& page) {
        return wxLaunchDefaultBrowser(wxFileName::FileNameToURL(page));
    };
    // Only the controls are made here; the list's columns, the saved signing choices and the
    // defaults wait for Initialise, which follows the start-up login.
    BuildControls();
}

QZSetupCreatorDlg::~QZSetupCreatorDlg() = default;

void QZSetupCreatorDlg::BuildControls() {
    const int gap = Gap(this);
    const int margin = Margin(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(MakeMenuStrip(), 0, wxLEFT | wxRIGHT | wxTOP, gap);
    top->Add(new wxStaticLine(this), 0, wxEXPAND);
    top->Add(MakeContainerGroup(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    top->Add(MakeDataGroup(), 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    // 3. The target server, and 4. the options, side by side.
    auto* lower = new wxBoxSizer(wxHORIZONTAL);
    lower->Add(MakeTargetGroup(), 1, wxEXPAND | wxRIGHT, margin);
    lower->Add(MakeOptionsGroup(), 1, wxEXPAND);
    top->Add(lower, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    top->Add(MakeSignRow(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    wxButton* create = nullptr;
    // MakeButtonRow hands back the Create button through its argument, so that it can be made the
    // default once the layout is fitted.
    top->Add(MakeButtonRow(create), 0, wxEXPAND | wxALL, margin);
    SetSizerAndFit(top);

    create->SetDefault();
    SetAffirmativeId(IDOK);
    // No button answers Esc; the key hook in BindHandlers ends the dialog instead, and only while
    // the dialog is enabled.
    SetEscapeId(wxID_NONE);

    // Initial states.
    for (int id :
         {ID_DATA_LIST, ID_ADD_DATA, ID_MOVE_UP, ID_MOVE_DOWN, ID_CREATE, ID_DELETE_EXTRA_FIELDS,
          ID_CONFLICTING_TYPES_LABEL, ID_CONFLICTING_TYPES, ID_SIGN_KEY, ID_SIGN_BROWSE})
        FindWindow(id)->Disable();

    // Handlers are bound after the initial states are set, so disabling the controls above runs
    // none of them.
    BindHandlers();
}

wxSizer* QZSetupCreatorDlg::MakeMenuStrip() {
    const int gap = Gap(this);
    // The menus of menu 138, opened from a strip at the top (a dialog has no menu bar).
    auto* strip = new wxBoxSizer(wxHORIZONTAL);
    for (auto [id, label] : {std::pair{ID_MENU_FILE, "File"}, std::pair{ID_MENU_TOOLS, "Tools"},
                             std::pair{ID_MENU_HELP, "Help"}}) {
        auto* button = new wxButton(this, id, label, wxDefaultPosition, wxDefaultSize,
                                    wxBU_EXACTFIT | wxBORDER_NONE);
        // A dialog has no menu bar, so each of these flat buttons opens its menu as a popup.
        strip->Add(button, 0, wxRIGHT, gap);
        Bind(
            wxEVT_BUTTON,
            [this, button](wxCommandEvent&) {
                // The menu is made anew on each click; PopupMenu returns only once the menu is
                // closed, so it can be freed right after.
                std::unique_ptr<wxMenu> menu = MakeMenu(button->GetId());
                // The menu opens just under the button: the button's position plus its height.
                PopupMenu(menu.get(), button->GetPosition() + wxPoint(0, button->GetSize().y));
            },
            id);
    }
    return strip;
}

wxSizer* QZSetupCreatorDlg::MakeContainerGroup() {
    const int gap = Gap(this);
    // 1. The container.
    auto* group1 = new wxStaticBoxSizer(
        wxHORIZONTAL, this,
        "1. Select an Application or a Packing List to use in your setup program.");
    // The group's controls are made as children of the static box, as the toolkit expects for
    // controls inside a wxStaticBoxSizer.
    wxWindow* box1 = group1->GetStaticBox();
    containerName_ = new wxTextCtrl(box1, ID_CONTAINER_NAME, wxEmptyString, wxDefaultPosition,
                                    Dlu(this, 200, -1), wxTE_READONLY);
    ShowAsReadOnly(containerName_);
    group1->Add(containerName_, 1, wxALIGN_CENTER_VERTICAL | wxALL, gap);
    const wxString kinds[] = {"Application", "Packing List"};
    // With the sort style the items keep this order, so index 0 is Application and index 1 is the
    // packing list.
    containerKind_ = new wxChoice(box1, ID_CONTAINER_KIND, wxDefaultPosition, Dlu(this, 80, -1), 2,
                                  kinds, wxCB_SORT);
    group1->Add(containerKind_, 0, wxALIGN_CENTER_VERTICAL | wxALL, gap);
    group1->Add(new wxButton(box1, ID_SELECT, "Select"), 0, wxALIGN_CENTER_VERTICAL | wxALL, gap);
    return group1;
}

wxSizer* QZSetupCreatorDlg::MakeDataGroup() {
    const int gap = Gap(this);
    // 2. The data list.
    auto* group2 = new wxStaticBoxSizer(
        wxHORIZONTAL, this,
        "2. Select the Data to include in your setup program (Packing Lists only).      Right "
        "Click in list for options");
    wxWindow* box2 = group2->GetStaticBox();
    // Single selection only, so "the selected row" in the data list handlers means at most one
    // row; the columns are added in Initialise.
    dataList_ = new ShadedListCtrl(
        box2, ID_DATA_LIST, wxDefaultPosition, Dlu(this, 300, 80),
        wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN);
    group2->Add(dataList_, 1, wxEXPAND | wxALL, gap);
    auto* dataButtons = new wxBoxSizer(wxVERTICAL);
    dataButtons->Add(new wxButton(box2, ID_ADD_DATA, "Add Data"), 0, wxEXPAND | wxBOTTOM, gap);
    dataButtons->Add(new wxButton(box2, ID_MOVE_UP, "Move Up"), 0, wxEXPAND | wxBOTTOM, gap);
    dataButtons->Add(new wxButton(box2, ID_MOVE_DOWN, "Move Down"), 0, wxEXPAND);
    group2->Add(dataButtons, 0, wxALL, gap);
    return group2;
}

wxSizer* QZSetupCreatorDlg::MakeTargetGroup() {
    const int gap = Gap(this);
    auto* group3 = new wxStaticBoxSizer(wxVERTICAL, this,
                                        "3. Enter the Login Information for the target QZ Server.");
    wxWindow* box3 = group3->GetStaticBox();
    auto* target = new wxFlexGridSizer(2, gap, gap);
    target->AddGrowableCol(1);
    // The control keeps its own copy of the validator, so this local one may go out of scope when
    // the function returns.
    wxTextValidator digitsOnly(wxFILTER_DIGITS);
    // Each entry gives the label, the control's identifier, the validator or null, and the member
    // that receives the new control; only the port takes digits alone.
    const std::tuple<const char*, int, const wxValidator*, wxTextCtrl**> targetFields[] = {
        {"Server", ID_TARGET_SERVER, nullptr, &targetServer_},
        {"TCP Port", ID_TARGET_PORT, &digitsOnly, &targetPort_},
        {"User Name", ID_TARGET_USER, nullptr, &targetUser_},
    };
    for (const auto& [label, id, validator, field] : targetFields) {
        target->Add(new wxStaticText(box3, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        *field = new wxTextCtrl(box3, id, wxEmptyString, wxDefaultPosition, Dlu(this, 110, -1), 0,
                                validator ? *validator : wxDefaultValidator);
        target->Add(*field, 1, wxEXPAND);
    }
    group3->Add(target, 0, wxEXPAND | wxALL, gap);
    return group3;
}

wxSizer* QZSetupCreatorDlg::MakeOptionsGroup() {
    const int gap = Gap(this);
    auto* group4 =
        new wxStaticBoxSizer(wxVERTICAL, this, "4. Enter other options for your setup program.");
    wxWindow* box4 = group4->GetStaticBox();
    disableFilters_ =
        new wxCheckBox(box4, ID_DISABLE_FILTERS, "Disable Filters prior to data import");
    group4->Add(disableFilters_, 0, wxALL, gap);
    // An unlabelled frame inside group 4 that groups the replace options; OnReplaceObjects enables
    // the last two of them together.
    auto* frame = new wxStaticBoxSizer(wxVERTICAL, box4, wxEmptyString);
    wxWindow* frameBox = frame->GetStaticBox();
    replaceObjects_ =
        new wxCheckBox(frameBox, ID_REPLACE_OBJECTS, "Replace Objects on the Destination Server");
    frame->Add(replaceObjects_, 0, wxALL, gap);
    deleteExtraFields_ = new wxCheckBox(frameBox, ID_DELETE_EXTRA_FIELDS,
                                        "Delete Excess Fields from Destination Server");
    frame->Add(deleteExtraFields_, 0, wxALL, gap);
    auto* conflicts = new wxBoxSizer(wxHORIZONTAL);
    auto* conflictsLabel =
        new wxStaticText(frameBox, ID_CONFLICTING_TYPES_LABEL, "Handle Conflicting Types:");
    // The index of the selection, 0 to 2 in this order, is what MakeRequest passes on as
    // conflictingTypes.
    const wxString conflictChoices[] = {"Display Conflict Error", "Take No Action",
                                        "Replace With New Type"};
    conflictingTypes_ = new wxChoice(frameBox, ID_CONFLICTING_TYPES, wxDefaultPosition,
                                     wxDefaultSize, 3, conflictChoices);
    // Room between the longest choice and the drop-down arrow.
    conflictingTypes_->SetMinSize(wxSize(conflictingTypes_->GetBestSize().x + 2 * gap, -1));
    conflicts->Add(conflictsLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    conflicts->Add(conflictingTypes_, 1);
    frame->Add(conflicts, 0, wxEXPAND | wxALL, gap);
    group4->Add(frame, 0, wxEXPAND | wxALL, gap);
    auto* titles = new wxFlexGridSizer(2, gap, gap);
    titles->AddGrowableCol(1);
    // Each pair makes a label and a growing field, and stores the field in the member given.
    for (auto [label, id, field] : {std::tuple{"Title", ID_TITLE, &title_},
                                    std::tuple{"Sub Title", ID_SUBTITLE, &subtitle_}}) {
        titles->Add(new wxStaticText(box4, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        *field = new wxTextCtrl(box4, id, wxEmptyString);
        titles->Add(*field, 1, wxEXPAND);
    }
    group4->Add(titles, 0, wxEXPAND | wxALL, gap);
    return group4;
}

wxSizer* QZSetupCreatorDlg::MakeSignRow() {
    const int gap = Gap(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    sign_ = new wxCheckBox(this, ID_SIGN, "Sign with key");
    row->Add(sign_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    signKey_ = new wxTextCtrl(this, ID_SIGN_KEY, wxEmptyString);
    // The hint shows only while the field is empty; it is never read as a value.
    signKey_->SetHint("secret key file (.qzkey)");
    row->Add(signKey_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    row->Add(new wxButton(this, ID_SIGN_BROWSE, "Browse..."), 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

wxSizer* QZSetupCreatorDlg::MakeButtonRow(wxButton*& create) {
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    // The button row is About on the left and Create on the right, with stretch space between
    // them.
    bottom->Add(new wxButton(this, ID_ABOUT_BUTTON, "About QZSetup Creator"));
    bottom->AddStretchSpacer();
    create = new wxButton(this, IDOK, "Create Setup Program");
    bottom->Add(create);
    return bottom;
}

void QZSetupCreatorDlg::BindHandlers() {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelect(); }, ID_SELECT);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnKindChanged(); }, ID_CONTAINER_KIND);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnReplaceObjects(); }, ID_REPLACE_OBJECTS);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddData(); }, ID_ADD_DATA);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnAbout(); }, ID_ABOUT_BUTTON);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCreate(); }, IDOK);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSignChanged(); }, ID_SIGN);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseKey(); }, ID_SIGN_BROWSE);
    // The buttons and the data list's menu items carry the same numbers and run one handler.
    for (auto type : {wxEVT_BUTTON, wxEVT_MENU}) {
        // Binding both event types lets the Move buttons and the same items in the data list's
        // popup run one handler.
        Bind(
            type, [this](wxCommandEvent&) { OnMove(false); }, ID_MOVE_UP);
        Bind(
            type, [this](wxCommandEvent&) { OnMove(true); }, ID_MOVE_DOWN);
    }
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnRemove(); }, ID_REMOVE);
    // One binding covers the whole range of identifiers; OnSetOption finds the option from the
    // event's identifier.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& event) { OnSetOption(event.GetId()); }, ID_OPTION_1,
        ID_OPTION_5);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnLoginAgain(); }, ID_LOGIN);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnAccounts(); }, ID_ACCOUNTS);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnHelpContents(); }, ID_HELP_CONTENTS);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnAbout(); }, ID_ABOUT);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { EndModal(IDCANCEL); }, ID_EXIT);
    // Esc and the close button end the dialog, and with it the program.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // While a build has disabled the dialog, Esc is passed on and does not end the program.
        if (event.GetKeyCode() == WXK_ESCAPE && IsEnabled())
            EndModal(IDCANCEL);
        else
            event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (!IsEnabled() && event.CanVeto()) {
            event.Veto();  // a build is running
            return;
        }
        // The close button ends the modal loop if there is one; otherwise the dialog is destroyed.
        if (IsModal())
            EndModal(IDCANCEL);
        else
            Destroy();
    });
    dataList_->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& event) {
        wxPoint at = event.GetPosition();
        // A menu opened from the keyboard comes without a position, so the mouse pointer's place
        // is used instead.
        if (at == wxDefaultPosition) at = wxGetMousePosition();
        OnDataListContextMenu(at);
    });
}

std::unique_ptr<wxMenu> QZSetupCreatorDlg::MakeMenu(int strip) {
    auto menu = std::make_unique<wxMenu>();
    // The strip button's identifier picks the menu; any other identifier gets an empty menu.
    switch (strip) {
        case ID_MENU_FILE:
            menu->Append(ID_EXIT, "Exit");
            break;
        case ID_MENU_TOOLS:
            menu->Append(ID_LOGIN, "Login");
            menu->Append(ID_ACCOUNTS, "Accounts");
            break;
        case ID_MENU_HELP:
            menu->Append(ID_HELP_CONTENTS, "Help Contents");
            menu->AppendSeparator();
            menu->Append(ID_ABOUT, "About...");
            break;
        default:
            break;
    }
    return menu;
}

std::unique_ptr<wxMenu> QZSetupCreatorDlg::MakeDataListMenu(const std::string& rowName,
                                                            char currentOption) {
    // The popup is menu 132's "DATA LIST MENU"; that name is no caption, the menu shows no title.
    auto menu = std::make_unique<wxMenu>();
    menu->Append(ID_REMOVE, "Remove");
    menu->Append(ID_MOVE_UP, "Move Up");
    menu->Append(ID_MOVE_DOWN, "Move Down");
    menu->AppendSeparator();
    auto* options = new wxMenu;
    for (const DataOption& option : kDataOptions) {
        // The items carry the converted command identifiers, the same ones OptionOfCommand and the
        // range binding for ID_OPTION_1 to ID_OPTION_5 see.
        options->AppendRadioItem(CommandId(option.command), qz::DataOptionText(option.option));
        // Only the row's current option is checked; if no entry matches, the toolkit leaves the
        // first radio item of the group checked.
        if (option.option == currentOption) options->Check(CommandId(option.command), true);
    }
    // The submenu passes to the returned menu, so freeing the menu frees it too.
    menu->AppendSubMenu(options, "Handle Duplicate Request IDs By");
    // The server keeps the records of these two forms itself; they cannot be replaced whole.
    if (rowName == "Group" || rowName == "User")
        options->Enable(CommandId(kReplaceOldRecord), false);
    return menu;
}

bool QZSetupCreatorDlg::Initialise() {
    SetIcons(AppIcons());
    {
        // The login dialog is scoped so it is destroyed before the main dialog goes on; cancelling
        // it returns false, and the program then ends without showing the main dialog.
        Login login(this, programFolder_);
        if (login.ShowModal() != IDOK) return false;
        // Only the connection record is copied; each later server call uses it.
        connection_.control = login.control();
    }
    SetTitle(TitleFor(connection_.control));
    if (wxConfigBase* config = wxConfigBase::Get()) {
        sign_->SetValue(config->ReadBool("/Settings/Sign", false));
        signKey_->ChangeValue(config->Read("/Settings/SignKey", wxEmptyString));
        // Called directly because setting a checkbox's value raises no event, so the key field and
        // Browse would otherwise not follow the restored choice.
        OnSignChanged();
    }
    containerKind_->SetSelection(0);
    // Set by hand for the same reason: SetSelection raises no event to run OnKindChanged.
    chosen_.containerKind = ContainerKind::Application;
    dataList_->InsertColumn(0, "Regular Form Name", wxLIST_FORMAT_LEFT);
    dataList_->InsertColumn(1, "Records", wxLIST_FORMAT_LEFT);
    dataList_->InsertColumn(2, "Handle Duplicate Request IDs By", wxLIST_FORMAT_LEFT);
    FitListColumns(dataList_);
    conflictingTypes_->SetSelection(0);
    title_->SetValue("Mendara Workflow Setup");
    subtitle_->SetValue("click install to begin");
    CentreOnScreen();
    return true;
}

void QZSetupCreatorDlg::ShowDataRows() {
    const std::vector<DataRow>& rows = chosen_.dataRows;
    const long count = static_cast<long>(rows.size());
    while (dataList_->GetItemCount() > count) dataList_->DeleteItem(dataList_->GetItemCount() - 1);
    for (long row = 0; row < count; ++row) {
        if (row >= dataList_->GetItemCount()) dataList_->InsertItem(row, wxEmptyString);
        dataList_->SetItem(row, 0, ToWx(rows[row].formName));
        // The record count is printed as a size_t with %zu.
        dataList_->SetItem(row, 1, wxString::Format("%zu", rows[row].records));
        dataList_->SetItem(row, 2, ToWx(qz::DataOptionText(rows[row].option)));
    }
    // The column widths follow the new texts.
    FitListColumns(dataList_);
}

void QZSetupCreatorDlg::ClearContainer() {
    chosen_.containerName.clear();
    chosen_.dataRows.clear();
    containerName_->SetValue(wxEmptyString);
    ShowDataRows();
}

void QZSetupCreatorDlg::OnSelect() {
    // The list dialog shows the kind chosen in the containers' choice at this moment.
    const bool packingList = chosen_.containerKind == ContainerKind::PackingList;
    // A cancelled selection empties the name but keeps the data rows and the controls' states.
    std::string workingName = chosen_.containerName;
    {
        ListDlg select(this, connection_.control);
        select.mode = packingList ? ListMode::PackingList : ListMode::Application;
        select.message = packingList ? kPackingListMessage : kApplicationMessage;
        // Only an OK changes the working name and drops the data rows, since they belong to the
        // container chosen before.
        if (select.ShowModal() == IDOK) {
            workingName = select.name;
            chosen_.dataRows.clear();
            ShowDataRows();
        }
        // The stored name is whatever the list dialog holds after it closes, whether or not it was
        // confirmed.
        chosen_.containerName = select.name;
    }
    containerName_->SetValue(ToWx(chosen_.containerName));
    // The controls are enabled only when there is a working name: either the one just chosen or,
    // after a cancel, the one chosen before.
    if (workingName.empty()) return;
    for (int id : {ID_DATA_LIST, ID_ADD_DATA, ID_MOVE_UP, ID_MOVE_DOWN})
        FindWindow(id)->Enable(packingList);
    FindWindow(IDOK)->Enable();
}

void QZSetupCreatorDlg::OnKindChanged() {
    // Changing the kind drops the chosen container and its rows, and disables the data controls
    // until the next Select.
    chosen_.containerKind = containerKind_->GetSelection() == kPackingListIndex
                                ? ContainerKind::PackingList
                                : ContainerKind::Application;
    ClearContainer();
    for (int id : {ID_DATA_LIST, ID_ADD_DATA, ID_CREATE, ID_MOVE_UP, ID_MOVE_DOWN})
        FindWindow(id)->Disable();
}

void QZSetupCreatorDlg::OnReplaceObjects() {
    // The conflict handling and "Delete Excess Fields" apply only when objects are replaced.
    const bool replace = replaceObjects_->GetValue();
    for (int id : {ID_CONFLICTING_TYPES_LABEL, ID_CONFLICTING_TYPES, ID_DELETE_EXTRA_FIELDS})
        FindWindow(id)->Enable(replace);
}

void QZSetupCreatorDlg::OnLoginAgain() {
    Login login(this, programFolder_);
    if (login.ShowModal() != IDOK) return;
    // A new login may reach another server or user, so the container and rows chosen under the old
    // one are cleared.
    connection_.control = login.control();
    SetTitle(TitleFor(connection_.control));
    ClearContainer();
    for (int id : {ID_DATA_LIST, ID_ADD_DATA, ID_CREATE}) FindWindow(id)->Disable();
}

void QZSetupCreatorDlg::OnAccounts() {
    Accounts accounts(this, programFolder_);
    accounts.ShowModal();
}

void QZSetupCreatorDlg::OnHelpContents() {
    const std::string page = programFolder_ + "help.html";
    // The file is checked first, so a missing page gets its own message with the expected path.
    if (!wxFileName::FileExists(ToWx(page))) {
        ShowErrorBox(this,
                     "The help page cannot be found. It belongs in the program folder:\n" + page);
        return;
    }
    // A browser that opens the page ends the matter; otherwise the box tells the user where the
    // page is.
    if (openHelpPage && openHelpPage(ToWx(page))) return;
    ShowPlainBox(this,
                 "No web browser is set up on this desktop to show the help. Open the help page in "
                 "a browser yourself:\n" +
                     page);
}

wxString QZSetupCreatorDlg::TitleFor(const ApiControl& control) {
    // The title names the logged-in user and the source server from the connection record.
    return "QZSetup Creator 2.0 " + wxString::FromUTF8("\xE2\x80\x94") + " " + ToWx(control.user) +
           " on " + ToWx(control.server);
}

void QZSetupCreatorDlg::OnSignChanged() {
    for (int id : {ID_SIGN_KEY, ID_SIGN_BROWSE}) FindWindow(id)->Enable(sign_->GetValue());
}

void QZSetupCreatorDlg::OnBrowseKey() {
    wxFileDialog choose(this, "Secret Key to Sign With", wxEmptyString, signKey_->GetValue(),
                        "Secret keys (*.qzkey)|*.qzkey|All files (*)|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (choose.ShowModal() == wxID_OK) signKey_->ChangeValue(choose.GetPath());
}

bool QZSetupCreatorDlg::OpenSigningKey(std::optional<SecretKey>& key) {
    // Unsigned builds need no key; true with an empty key lets OnCreate go on without signing.
    if (!sign_->GetValue()) return true;
    const std::string path = FromWx(signKey_->GetValue());
    if (path.empty()) {
        ShowErrorBox(this,
                     "Choose the secret key file (.qzkey) to sign the setup with, or clear \"Sign "
                     "with key\".");
        return false;
    }
    std::string error;
    // The sealed file is read before the passphrase is asked for, so the prompt can name the
    // signer and the key's fingerprint.
    const std::optional<SealedSecretKey> sealed = ReadSealedSecretKeyFile(path, &error);
    if (!sealed) {
        ShowErrorBox(this, "The setup cannot be signed: " + error + ".");
        return false;
    }
    const PublicKey& signer = sealed->publicKey;
    wxPasswordEntryDialog ask(
        this,
        ToWx("Passphrase of the key of " + signer.name + " (" + KeyFingerprint(signer.key) + "):"),
        "Sign the Setup");
    // Cancelling the prompt returns false, and OnCreate stops the build without a message.
    if (ask.ShowModal() != wxID_OK) return false;
    std::string passphrase = FromWx(ask.GetValue());
    // The dialog's own copy of the passphrase is cleared as soon as it has been read.
    ask.SetValue(wxEmptyString);
    key = OpenSecretKey(*sealed, passphrase, &error);
    // The passphrase is wiped whether or not the key opened.
    WipeSecret(passphrase);
    if (!key) {
        ShowErrorBox(this, "The secret key file " + path + " cannot be opened: " + error + ".");
        return false;
    }
    return true;
}

void QZSetupCreatorDlg::OnAbout() {
    AboutDlg about(this);
    about.ShowModal();
}

SetupRequest QZSetupCreatorDlg::MakeRequest() const {
    // Starts from the chosen container kind, name and data rows, then adds the values of the
    // target and option controls.
    SetupRequest request = chosen_;
    request.targetServer = FromWx(targetServer_->GetValue());
    request.targetPort = FromWx(targetPort_->GetValue());
    request.targetUser = FromWx(targetUser_->GetValue());
    // The checkboxes are passed as 1 or 0.
    request.disableFilters = disableFilters_->GetValue() ? 1 : 0;
    request.replaceObjects = replaceObjects_->GetValue() ? 1 : 0;
    request.deleteExtraFields = deleteExtraFields_->GetValue() ? 1 : 0;
    request.conflictingTypes = conflictingTypes_->GetSelection();
    request.title = FromWx(title_->GetValue());
    request.subtitle = FromWx(subtitle_->GetValue());
    return request;
}

std::unique_ptr<BuildSurroundings> QZSetupCreatorDlg::MakeSurroundings() {
    // The build's boxes, cursor and progress window all go through this dialog.
    return std::make_unique<DialogSurroundings>(this);
}

void QZSetupCreatorDlg::OnCreate() {
    if (chosen_.containerName.empty()) {
        ShowErrorBox(this, "You must choose an Application or a Packing List before continuing.");
        return;
    }
    const SetupRequest request = MakeRequest();
    // The signing choice is saved before the key is opened, so it is kept even when the passphrase
    // prompt is then cancelled.
    if (wxConfigBase* config = wxConfigBase::Get()) {
        config->Write("/Settings/Sign", sign_->GetValue());
        config->Write("/Settings/SignKey", signKey_->GetValue());
        config->Flush();
    }
    std::optional<SecretKey> key;
    if (!OpenSigningKey(key)) return;
    // A null pointer means the setup is built unsigned.
    const SecretKey* signWith = key ? &*key : nullptr;
    std::unique_ptr<BuildSurroundings> surroundings = MakeSurroundings();
    // The build runs inside this call; the surroundings are destroyed when OnCreate returns, which
    // closes any progress window left open and ends its busy cursors.
    if (request.containerKind == ContainerKind::PackingList)
        CreatePackingListSetup(request, connection_, programFolder_, *surroundings, nullptr,
                               signWith);
    else
        CreateApplicationSetup(request, connection_, programFolder_, *surroundings, nullptr,
                               signWith);
}

// ---------------------------------------------------------------------------------------------
// The data list

void QZSetupCreatorDlg::OnAddData() {
    ListDlg select(this, connection_.control);
    select.mode = ListMode::RegularForms;
    // In RegularForms mode the name is the packing list whose forms the list dialog shows.
    select.name = chosen_.containerName;
    select.message = kDataMessage;
    if (select.ShowModal() != IDOK) return;
    // The forms chosen in the list dialog are added to the rows in the order they were listed.
    AddDataForms(chosen_.dataRows, select.chosenForms);
    ShowDataRows();
}

void QZSetupCreatorDlg::OnDataListContextMenu(const wxPoint& screenPoint) {
    // The menu opens only when there are rows and one of them is selected.
    if (chosen_.dataRows.empty() || SelectedRow(dataList_) == -1) return;
    // RowAt takes the list's own coordinates, so the screen point is converted against the list.
    const long row = RowAt(dataList_, dataList_->ScreenToClient(screenPoint));
    const bool onRow = row >= 0 && row < static_cast<long>(chosen_.dataRows.size());
    const long shown = onRow ? row : SelectedRow(dataList_);
    const bool known = shown >= 0 && shown < static_cast<long>(chosen_.dataRows.size());
    std::unique_ptr<wxMenu> menu =
        MakeDataListMenu(onRow ? chosen_.dataRows[row].formName : std::string(),
                         known ? chosen_.dataRows[shown].option : '5');
    // PopupMenu takes the dialog's coordinates, so the same screen point is converted again, this
    // time against the dialog.
    PopupMenu(menu.get(), ScreenToClient(screenPoint));
}

void QZSetupCreatorDlg::OnRemove() {
    const long selected = SelectedRow(dataList_);
    if (selected == -1 || selected >= static_cast<long>(chosen_.dataRows.size())) return;
    chosen_.dataRows.erase(chosen_.dataRows.begin() + selected);
    ShowDataRows();
    // The selection moves to the row that took the removed one's place, or to the new last row.
    // For example, removing row 2 of 3 leaves 2 rows and selects row 1.
    const long next = std::min<long>(selected, static_cast<long>(chosen_.dataRows.size()) - 1);
    dataList_->SetFocus();
    SelectOnly(dataList_, next);
}

void QZSetupCreatorDlg::OnMove(bool down) {
    const long row = SelectedRow(dataList_);
    dataList_->SetFocus();
    // A failed move redraws nothing, but the list keeps the focus.
    if (row == -1 || !MoveDataRow(chosen_.dataRows, static_cast<std::size_t>(row), down)) return;
    ShowDataRows();
    // The selection follows the moved row; for example, row 2 moved down is selected at row 3.
    SelectOnly(dataList_, down ? row + 1 : row - 1);
}

void QZSetupCreatorDlg::OnSetOption(int command) {
    const char option = OptionOfCommand(command);
    if (option == 0) return;
    // Walks every selected row; the list allows only one selection, so this changes at most one
    // row.
    for (long row = SelectedRow(dataList_); row != -1;
         row = dataList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        // Rows past the end of the data rows are skipped, so a list out of step with the data
        // cannot index beyond it.
        if (row < static_cast<long>(chosen_.dataRows.size())) chosen_.dataRows[row].option = option;
    }
    ShowDataRows();
}

}  // namespace qz::creator
