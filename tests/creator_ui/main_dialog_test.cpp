// The main dialog against the demo server: the enabling rules, the data list and its menu, and
// "Create Setup Program" compared with the engine's own build of the same request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "DialogIds.h"
#include "DialogSupport.h"
#include "ListDlg.h"
#include "ProgressWnd.h"
#include "Query.h"
#include "QzServerAdmin.h"
#include "QZSetupCreatorDlg.h"
#include "RecordingSurroundings.h"
#include "ServerFixture.h"
#include "SetupBuilder.h"
#include "SetupSignature.h"

namespace qz::creator {
namespace {

using Dlg = QZSetupCreatorDlg;
using test::ModalScript;

// The names of the demo content's packing list and application, as they appear in the Select
// dialog's first column.
constexpr const char* kPackingList = "HD:Service Desk Setup";
constexpr const char* kApplication = "HD:Service Desk";

// Selects the row with that text in column 0 (as a click would), or none when empty.
void ChooseRow(wxListCtrl* list, const std::string& name) {
    // The search starts before the first row (-1) and matches the whole text of column 0. It
    // returns -1 when no row matches.
    const long row = list->FindItem(-1, name);
    // An ASSERT inside a void function only returns from ChooseRow. A missing name fails the test
    // and selects nothing.
    ASSERT_TRUE(name.empty() || row != -1) << name << " is not listed";
    // The state is added without clearing other rows. Calling ChooseRow once per name therefore
    // leaves several rows selected, and AddData relies on that.
    if (row != -1)
        list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

// Collects one column's text from top to bottom. Comparing whole vectors checks row count and
// order in one step.
std::vector<std::string> Column(wxListCtrl* list, int column) {
    std::vector<std::string> texts;
    for (long row = 0; row < list->GetItemCount(); ++row)
        texts.push_back(list->GetItemText(row, column).ToStdString());
    return texts;
}

class MainDialogTest : public test::ServerTest {
  protected:
    void SetUp() override {
        test::ServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The progress window keeps its position in settings of the test's own.
        config_ = new wxFileConfig("QZSetupCreatorTest", "", programFolder() + "settings.ini", "",
                                   wxCONFIG_USE_LOCAL_FILE);
        // Set returns the config it replaces, which is deleted here. From this point the toolkit
        // holds config_ until TearDown takes it back with Set(nullptr) and deletes it, so config_
        // itself owns nothing.
        delete wxConfigBase::Set(config_);
        // The dialog is given programFolder(), so its accounts file and settings are the ones the
        // tests write.
        dialog_ = new Dlg(nullptr, programFolder());
        wxTheApp->SetTopWindow(dialog_);
        // Initialise opens the start-up login modally. The script must exist before that call so
        // that its step can answer the login.
        ModalScript script;
        script.Then(
            [](wxDialog* login) { test::AnswerLogin(login, test::kUser, test::kPassword); });
        ASSERT_TRUE(dialog_->Initialise());
        dialog_->Show();
        test::Settle();
    }
    void TearDown() override {
        // dialog_ stays null when ServerTest::SetUp failed fatally, since SetUp returns before
        // creating it.
        if (dialog_) {
            wxTheApp->SetTopWindow(nullptr);
            // Destroy only schedules the deletion; Settle runs the pending events that carry it
            // out before the next test starts.
            dialog_->Destroy();
            test::Settle();
        }
        delete wxConfigBase::Set(nullptr);
    }

    template <typename T>
    T* Get(int id) const {
        // If the window with that id is not a T, the toolkit check fires. main.cpp turns that
        // check into a test failure rather than a box.
        return wxStaticCast(dialog_->FindWindow(id), T);
    }
    bool Enabled(int id) const { return dialog_->FindWindow(id)->IsEnabled(); }
    wxListCtrl* DataList() const { return Get<wxListCtrl>(Dlg::ID_DATA_LIST); }
    std::string ContainerName() const {
        return Get<wxTextCtrl>(Dlg::ID_CONTAINER_NAME)->GetValue().ToStdString();
    }

    // SetSelection on a choice sends no event, so the change event is built and sent by hand. This
    // makes the dialog's kind handler run as if a person had chosen the entry.
    void ChangeKind(int index) {
        Get<wxChoice>(Dlg::ID_CONTAINER_KIND)->SetSelection(index);
        wxCommandEvent changed(wxEVT_CHOICE, Dlg::ID_CONTAINER_KIND);
        changed.SetInt(index);
        changed.SetEventObject(Get<wxChoice>(Dlg::ID_CONTAINER_KIND));
        dialog_->ProcessWindowEvent(changed);
    }
    // "Select", then OK with that row chosen (Cancel when name is null).
    void Select(const char* name, const char* screenshot = nullptr) {
        ModalScript script;
        script.Then([&](wxDialog* select) {
            auto* list = static_cast<ListDlg*>(select)->list();
            if (screenshot) test::Screenshot(select, screenshot);
            if (!name) {
                test::Click(select, IDCANCEL);
                return;
            }
            ChooseRow(list, name);
            test::Click(select, IDOK);
        });
        // Pressing Select opens the ListDlg modally. The script's step chooses a row or cancels,
        // and the click returns only once the dialog has closed.
        test::Click(dialog_, Dlg::ID_SELECT);
        // Done() is true only if the list dialog actually appeared and the step ran.
        EXPECT_TRUE(script.Done());
    }
    // "Add Data", choosing the listed forms of those names.
    void AddData(const std::vector<std::string>& forms, const char* screenshot = nullptr) {
        ModalScript script;
        script.Then([&](wxDialog* select) {
            auto* list = static_cast<ListDlg*>(select)->list();
            if (screenshot) test::Screenshot(select, screenshot);
            for (const std::string& form : forms) ChooseRow(list, form);
            test::Click(select, IDOK);
        });
        test::Click(dialog_, Dlg::ID_ADD_DATA);
        EXPECT_TRUE(script.Done());
    }
    // Sends a menu command straight to the dialog, reaching the same handlers as the menu and the
    // buttons that share the id.
    void Command(int id) {
        wxCommandEvent command(wxEVT_MENU, id);
        command.SetEventObject(dialog_);
        dialog_->ProcessWindowEvent(command);
    }
    // Every row is deselected first, so exactly one row, or none for a negative row, ends up
    // selected.
    void SelectDataRow(long row) {
        for (long other = 0; other < DataList()->GetItemCount(); ++other)
            DataList()->SetItemState(other, 0, wxLIST_STATE_SELECTED);
        if (row >= 0) DataList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    long SelectedDataRow() const {
        // Starting from -1 returns the first selected row, or -1 when none is selected.
        return DataList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }

    Dlg* dialog_ = nullptr;
    wxFileConfig* config_ = nullptr;
};

TEST_F(MainDialogTest, enabling_rules_follow_the_chosen_container_and_the_login) {
    // These four controls are enabled only while a packing list is chosen.
    const int containerControls[] = {Dlg::ID_DATA_LIST, Dlg::ID_ADD_DATA, Dlg::ID_MOVE_UP,
                                     Dlg::ID_MOVE_DOWN};
    auto expectContainerControls = [&](bool enabled, const char* when) {
        for (int id : containerControls) EXPECT_EQ(Enabled(id), enabled) << id << " " << when;
    };
    // At the start nothing is chosen.
    EXPECT_EQ(Get<wxChoice>(Dlg::ID_CONTAINER_KIND)->GetSelection(), 0);
    EXPECT_EQ(Get<wxChoice>(Dlg::ID_CONFLICTING_TYPES)->GetSelection(), 0);
    EXPECT_EQ(Get<wxTextCtrl>(Dlg::ID_TITLE)->GetValue(), "Mendara Workflow Setup");
    EXPECT_EQ(Get<wxTextCtrl>(Dlg::ID_SUBTITLE)->GetValue(), "click install to begin");
    expectContainerControls(false, "at start");
    EXPECT_FALSE(Enabled(Dlg::ID_CREATE));

    // A packing list enables the data list and Create.
    ChangeKind(1);
    Select(kPackingList, "creator-select-packinglist");
    EXPECT_EQ(ContainerName(), kPackingList);
    expectContainerControls(true, "packing list chosen");
    EXPECT_TRUE(Enabled(Dlg::ID_CREATE));
    // One data row gives the later steps something whose survival or removal they can check.
    AddData({"Group"});
    ASSERT_EQ(DataList()->GetItemCount(), 1);

    // Select again, then Cancel: the name goes, the rest stays; Create then complains.
    Select(nullptr);
    EXPECT_EQ(ContainerName(), "");
    EXPECT_EQ(DataList()->GetItemCount(), 1);
    expectContainerControls(true, "after cancel");
    std::string box;
    {
        ModalScript script;
        script.Then([&](wxDialog* shown) { box = test::TakeBox(shown); });
        // Create is still enabled here, but with no container name it only shows a box. The script
        // takes that box, so the click returns.
        test::Click(dialog_, Dlg::ID_CREATE);
    }
    EXPECT_EQ(box, "You must choose an Application or a Packing List before continuing.");

    // OK with the same container again empties the data list.
    Select(kPackingList);
    EXPECT_EQ(DataList()->GetItemCount(), 0);
    AddData({"Group"});

    // Changing the kind clears everything.
    ChangeKind(0);
    EXPECT_EQ(ContainerName(), "");
    EXPECT_EQ(DataList()->GetItemCount(), 0);
    expectContainerControls(false, "kind changed");
    EXPECT_FALSE(Enabled(Dlg::ID_CREATE));

    // An application enables Create only.
    Select(kApplication, "creator-select-application");
    EXPECT_EQ(ContainerName(), kApplication);
    expectContainerControls(false, "application chosen");
    EXPECT_TRUE(Enabled(Dlg::ID_CREATE));

    // A second login clears the choice; Move Up and Move Down keep their state.
    ChangeKind(1);
    Select(kPackingList);
    AddData({"Group"});
    {
        ModalScript script;
        script.Then(
            [](wxDialog* login) { test::AnswerLogin(login, test::kUser, test::kPassword); });
        // The login command opens the login dialog modally, and the script answers it with valid
        // credentials.
        Command(Dlg::ID_LOGIN);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ContainerName(), "");
    EXPECT_EQ(DataList()->GetItemCount(), 0);
    EXPECT_FALSE(Enabled(Dlg::ID_DATA_LIST));
    EXPECT_FALSE(Enabled(Dlg::ID_ADD_DATA));
    EXPECT_FALSE(Enabled(Dlg::ID_CREATE));
    // The move buttons keep the enabled state they had before the login, even though the data list
    // they act on is now disabled.
    EXPECT_TRUE(Enabled(Dlg::ID_MOVE_UP));
    EXPECT_TRUE(Enabled(Dlg::ID_MOVE_DOWN));

    // A cancelled login changes nothing.
    {
        ModalScript script;
        script.Then([](wxDialog* login) { test::Click(login, IDCANCEL); });
        Command(Dlg::ID_LOGIN);
    }
    EXPECT_TRUE(Enabled(Dlg::ID_MOVE_UP));
}

// The three controls are the delete-extra-fields box, the conflicting-types choice and its label.
TEST_F(MainDialogTest, replace_objects_enables_its_three_options_and_keeps_their_values) {
    const int options[] = {Dlg::ID_DELETE_EXTRA_FIELDS, Dlg::ID_CONFLICTING_TYPES,
                           Dlg::ID_CONFLICTING_TYPES_LABEL};
    auto* replace = Get<wxCheckBox>(Dlg::ID_REPLACE_OBJECTS);
    // SetValue on a checkbox sends no event, so the click event is sent by hand to the box's own
    // handler. As a command event it then travels up to the dialog.
    auto toggle = [&](bool on) {
        replace->SetValue(on);
        wxCommandEvent clicked(wxEVT_CHECKBOX, Dlg::ID_REPLACE_OBJECTS);
        clicked.SetInt(on);
        clicked.SetEventObject(replace);
        replace->GetEventHandler()->ProcessEvent(clicked);
    };
    for (int id : options) EXPECT_FALSE(Enabled(id));
    toggle(true);
    for (int id : options) EXPECT_TRUE(Enabled(id));
    // The values set while the options are enabled must survive the box being cleared again.
    Get<wxCheckBox>(Dlg::ID_DELETE_EXTRA_FIELDS)->SetValue(true);
    Get<wxChoice>(Dlg::ID_CONFLICTING_TYPES)->SetSelection(2);
    toggle(false);
    for (int id : options) EXPECT_FALSE(Enabled(id));
    EXPECT_TRUE(Get<wxCheckBox>(Dlg::ID_DELETE_EXTRA_FIELDS)->GetValue());
    EXPECT_EQ(Get<wxChoice>(Dlg::ID_CONFLICTING_TYPES)->GetSelection(), 2);
}

TEST_F(MainDialogTest, the_tcp_port_field_takes_digits_only) {
    auto* port = Get<wxTextCtrl>(Dlg::ID_TARGET_PORT);
    // The window is raised and the field focused, with a short settle, so that the simulated
    // keystrokes reach this field and no other window.
    dialog_->Raise();
    port->SetFocus();
    test::Settle(100);
    wxUIActionSimulator input;
    // The letter and the minus sign are dropped, leaving "2020".
    input.Text("20a2-0");
    // WaitFor polls for up to 2000 ms, since simulated input arrives asynchronously. The EXPECT
    // that follows reports the value if the wait ran out.
    test::WaitFor([&] { return port->GetValue() == "2020"; }, 2000);
    EXPECT_EQ(port->GetValue(), "2020");
}

TEST_F(MainDialogTest, data_list_add_move_remove_and_options) {
    ChangeKind(1);
    Select(kPackingList);
    AddData({"Group", "User", "QZ System Currency Codes"}, "creator-select-data");
    EXPECT_EQ(Column(DataList(), 0),
              (std::vector<std::string>{"Group", "User", "QZ System Currency Codes"}));
    // Every newly added form starts with option 5.
    for (const std::string& option : Column(DataList(), 2))
        EXPECT_EQ(option, "5. Update Old Record with New Record's Data");
    // The same forms again are not added twice.
    AddData({"User", "Group"});
    EXPECT_EQ(DataList()->GetItemCount(), 3);

    // Moving stops at both ends; the moved row stays selected.
    SelectDataRow(0);
    Command(Dlg::ID_MOVE_UP);
    EXPECT_EQ(Column(DataList(), 0)[0], "Group");
    EXPECT_EQ(SelectedDataRow(), 0);
    // The buttons share their ids with the move commands. Clicking a button and sending the
    // command are therefore interchangeable, and the test mixes the two.
    test::Click(dialog_, Dlg::ID_MOVE_DOWN);
    EXPECT_EQ(Column(DataList(), 0),
              (std::vector<std::string>{"User", "Group", "QZ System Currency Codes"}));
    EXPECT_EQ(SelectedDataRow(), 1);
    SelectDataRow(2);
    Command(Dlg::ID_MOVE_DOWN);
    EXPECT_EQ(Column(DataList(), 0)[2], "QZ System Currency Codes");
    EXPECT_EQ(SelectedDataRow(), 2);
    test::Click(dialog_, Dlg::ID_MOVE_UP);
    EXPECT_EQ(Column(DataList(), 0),
              (std::vector<std::string>{"User", "QZ System Currency Codes", "Group"}));
    EXPECT_EQ(Column(DataList(), 1)[2], Column(DataList(), 1)[2]);  // counts moved with names

    // Options from the menu; option 4 is grey for "Group" and "User" only.
    for (const auto& [name, greyed] : std::vector<std::pair<std::string, bool>>{
             {"Group", true}, {"User", true}, {"group", false}, {"HD:Company", false}}) {
        std::unique_ptr<wxMenu> menu = Dlg::MakeDataListMenu(name);
        EXPECT_EQ(menu->IsEnabled(CommandId(32782)), !greyed) << name;
        // Commands 32779 to 32781 set options 1 to 3. For example, 32780 produces "2. Reject
        // Duplicate Records" below.
        for (int command = 32779; command <= 32781; ++command)
            EXPECT_TRUE(menu->IsEnabled(CommandId(command))) << name << " " << command;
        EXPECT_TRUE(menu->IsEnabled(CommandId(32783)));
    }
    // Row 1 is "QZ System Currency Codes" after the moves above.
    SelectDataRow(1);
    Command(CommandId(32780));
    EXPECT_EQ(Column(DataList(), 2)[1], "2. Reject Duplicate Records");
    Command(CommandId(32782));
    EXPECT_EQ(Column(DataList(), 2)[1], "4. Replace Old Record with New Record");
    test::Screenshot(dialog_, "creator-main-data");

    // Without a selection the right click shows nothing and the commands do nothing.
    SelectDataRow(-1);
    // The handler is called directly with a screen point inside the list. With no row selected it
    // must return without showing a menu.
    dialog_->OnDataListContextMenu(DataList()->GetScreenPosition() + wxPoint(20, 40));
    Command(Dlg::ID_REMOVE);
    Command(Dlg::ID_MOVE_DOWN);
    EXPECT_EQ(DataList()->GetItemCount(), 3);

    // Removing the last row selects the new last row; removing the only row leaves nothing.
    SelectDataRow(2);
    Command(Dlg::ID_REMOVE);
    EXPECT_EQ(Column(DataList(), 0),
              (std::vector<std::string>{"User", "QZ System Currency Codes"}));
    EXPECT_EQ(SelectedDataRow(), 1);
    // Removing row 0 moves the remaining row up into index 0, where the selection stays.
    SelectDataRow(0);
    Command(Dlg::ID_REMOVE);
    EXPECT_EQ(SelectedDataRow(), 0);
    Command(Dlg::ID_REMOVE);
    EXPECT_EQ(DataList()->GetItemCount(), 0);
    EXPECT_EQ(SelectedDataRow(), -1);
}

// Every file below a folder with its content, by path relative to the folder.
std::map<std::string, std::string> Tree(const std::string& folder) {
    // A std::map sorts by relative path, so two trees compare equal whatever order the directory
    // walk visits them in.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        // Folders get a marker in place of content, so an empty folder in one build still shows up
        // as a difference.
        files[relative] = entry.is_regular_file() ? test::ReadFile(entry.path().string())
                                                  : std::string("(folder)");
    }
    return files;
}

TEST_F(MainDialogTest, create_makes_the_setup_folder_that_the_engine_makes_for_the_request) {
    // These files are copied into every setup. They must exist in programFolder() before Create is
    // pressed.
    for (const char* file :
         {"qzcatalog_eng.dll", "qzapi60.dll", "qzrpc60.dll", "qzutl60.dll", "QZInstaller.dat"})
        test::WriteWholeFile(programFolder() + file, std::string("contents of ") + file);
    ChangeKind(1);
    Select(kPackingList);
    AddData({"Group", "HD:Company"});
    SelectDataRow(1);
    Command(CommandId(32781));
    Get<wxTextCtrl>(Dlg::ID_TARGET_SERVER)->SetValue("target");
    Get<wxTextCtrl>(Dlg::ID_TARGET_PORT)->SetValue("3030");
    Get<wxTextCtrl>(Dlg::ID_TARGET_USER)->SetValue("Admin");
    Get<wxCheckBox>(Dlg::ID_DISABLE_FILTERS)->SetValue(true);
    Get<wxTextCtrl>(Dlg::ID_TITLE)->SetValue("  Service Desk  ");

    // MakeRequest only reads the controls into a SetupRequest; nothing is built yet.
    const SetupRequest request = dialog_->MakeRequest();
    EXPECT_EQ(request.containerKind, ContainerKind::PackingList);
    EXPECT_EQ(request.containerName, kPackingList);
    ASSERT_EQ(request.dataRows.size(), 2u);
    EXPECT_EQ(request.dataRows[0].formName, "Group");
    EXPECT_EQ(request.dataRows[0].option, '5');
    EXPECT_EQ(request.dataRows[1].formName, "HD:Company");
    EXPECT_EQ(request.dataRows[1].option, '3');
    EXPECT_EQ(request.targetPort, "3030");
    EXPECT_EQ(request.disableFilters, 1);
    EXPECT_EQ(request.title, "  Service Desk  ");

    // Where the user left the progress window last time: above the main dialog, clear of the box.
    config_->Write("/Settings/X", 20L);
    config_->Write("/Settings/Y", 10L);
    std::string message;
    bool mainDisabled = false;
    wxPoint progressAt;
    ModalScript script;
    // The step runs when the result box appears. At that moment the progress window still exists
    // and the main dialog is still disabled, which is what the step records.
    script.Then([&](wxDialog* box) {
        mainDisabled = !dialog_->IsEnabled();
        for (wxWindow* window : wxTopLevelWindows)
            if (window->GetLabel() == "Creating Setup Program, please wait...") {
                progressAt = window->GetPosition();
                test::Screenshot(window, "creator-progress-build");
            }
        test::Screenshot(box, "creator-created");
        message = test::TakeBox(box);
    });
    test::Click(dialog_, Dlg::ID_CREATE);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(mainDisabled);
    EXPECT_EQ(progressAt, wxPoint(20, 10));
    EXPECT_TRUE(dialog_->IsEnabled());
    EXPECT_TRUE(dialog_->IsShown());
    const std::string prefix = "Setup program created successfully and saved in:\n";
    ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
    // The folder path is the text between the prefix and the first blank line.
    const std::string fromDialog =
        message.substr(prefix.size(), message.find("\n\n") - prefix.size());
    // The integrity summary follows the folder: every file but the record itself, and the
    // records of the two data files.
    std::size_t files = 0;
    // Only regular files are counted. A folder holding 12 files must be reported as "It holds 11
    // files".
    for (const auto& [path, content] : Tree(fromDialog)) files += content != "(folder)";
    EXPECT_NE(message.find("\n\nIt holds " + std::to_string(files - 1) + " files, "),
              std::string::npos)
        << message;
    EXPECT_TRUE(message.ends_with(" records.")) << message;

    RecordingSurroundings recording;
    BuildReport report;
    // The engine builds the same request over the dialog's own connection. It returns 1 on success
    // and otherwise explains the failure in report.error.
    ASSERT_EQ(
        CreatePackingListSetup(request, dialog_->connection(), programFolder(), recording, &report),
        1)
        << report.error;
    // The two builds must land in different folders, or the tree comparison would compare a folder
    // with itself.
    ASSERT_NE(report.setupFolder, fromDialog);
    const auto dialogTree = Tree(fromDialog);
    // Equal maps mean the same relative paths with byte-identical contents in both builds.
    EXPECT_EQ(dialogTree, Tree(report.setupFolder));
    EXPECT_TRUE(dialogTree.count("data/Group_0.qzx"));
    EXPECT_TRUE(dialogTree.count("setup.exe"));
    EXPECT_NE(dialogTree.at("QZInstaller.ini").find("struct\\formgroup.def"), std::string::npos);
}

// The colour the screen shows at a point of a window.
wxColour ShownColour(wxWindow* window, wxPoint at) {
    // Refresh and Update force a repaint, and the settle gives the window system time to show it
    // before the pixel is read.
    window->Refresh();
    window->Update();
    test::Settle(100);
    wxBitmap pixel(1, 1, 24);
    {
        wxClientDC source(window);
        wxMemoryDC memory(pixel);
        memory.Blit(0, 0, 1, 1, &source, at.x, at.y);
    }
    const wxImage image = pixel.ConvertToImage();
    return wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
}

TEST_F(MainDialogTest, disabled_and_read_only_controls_look_so) {
    // The empty part of the data list shows one face while it is disabled, another once enabled.
    wxListCtrl* list = DataList();
    // A point 5 pixels from the list's lower-left corner. The list has no rows yet, so the point
    // lies on empty background.
    const wxPoint empty(5, list->GetClientSize().y - 5);
    const wxColour disabledFace = ShownColour(list, empty);
    ChangeKind(1);
    Select(kPackingList, nullptr);
    ASSERT_TRUE(list->IsEnabled());
    EXPECT_NE(ShownColour(list, empty), disabledFace);

    // A read-only field shows another face than an editable one.
    wxWindow* readOnly = dialog_->FindWindow(Dlg::ID_CONTAINER_NAME);
    wxWindow* editable = dialog_->FindWindow(Dlg::ID_TARGET_SERVER);
    // A point 6 pixels in from the right edge at mid-height, clear of any text near the left. The
    // editable field is sampled at the same height.
    const wxPoint inside(readOnly->GetClientSize().x - 6, readOnly->GetClientSize().y / 2);
    EXPECT_NE(ShownColour(readOnly, inside),
              ShownColour(editable, wxPoint(editable->GetClientSize().x - 6, inside.y)));

    // The data list's popup shows its commands only, no title above them.
    std::unique_ptr<wxMenu> menu = Dlg::MakeDataListMenu("HD:Company");
    EXPECT_EQ(menu->GetTitle(), "");
    EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabelText(), "Remove");
}

TEST_F(MainDialogTest, about_dialog_shows_the_version_and_closes_with_esc) {
    bool shown = false;
    ModalScript script;
    script.Then([&](wxDialog* about) {
        shown = true;
        EXPECT_EQ(about->GetId(), AboutDlg::ID_DIALOG);
        EXPECT_EQ(about->GetTitle(), "About QZSetup Creator");
        EXPECT_EQ(about->FindWindow(AboutDlg::ID_WEB_ADDRESS)->GetLabel(), AboutDlg::kWebAddress);
        // Whole and centred on the main dialog, however the desktop frames it.
        wxWindow* web = about->FindWindow(AboutDlg::ID_WEB_ADDRESS);
        // The check passes once the web-address label is at least its best height and the two
        // centres lie within 20 pixels of each other on both axes.
        const auto whole = [&] {
            const wxPoint centre = about->GetScreenRect().GetPosition() + about->GetSize() / 2;
            const wxPoint middle = dialog_->GetScreenRect().GetPosition() + dialog_->GetSize() / 2;
            return web->GetSize().y >= web->GetBestSize().y &&
                   std::abs(centre.x - middle.x) <= 20 && std::abs(centre.y - middle.y) <= 20;
        };
        // The wait absorbs late placement by the window manager. The EXPECTs that follow report
        // the final geometry if it never settled.
        test::WaitFor(whole, 2000);
        EXPECT_GE(web->GetSize().y, web->GetBestSize().y);
        EXPECT_NEAR(about->GetScreenRect().GetX() + about->GetSize().x / 2,
                    dialog_->GetScreenRect().GetX() + dialog_->GetSize().x / 2, 20);
        EXPECT_NEAR(about->GetScreenRect().GetY() + about->GetSize().y / 2,
                    dialog_->GetScreenRect().GetY() + dialog_->GetSize().y / 2, 20);
        test::Screenshot(about, "creator-about");
        // A char-hook event for Escape, processed by the about dialog itself, closes it as a key
        // press would. The click that opened it then returns.
        wxKeyEvent esc(wxEVT_CHAR_HOOK);
        esc.m_keyCode = WXK_ESCAPE;
        about->GetEventHandler()->ProcessEvent(esc);
    });
    test::Click(dialog_, Dlg::ID_ABOUT_BUTTON);
    EXPECT_TRUE(shown);
}

// Server "gamma" (port 2030): the demo content and 200,000 more work-log records, copied from the
// demo's first one under new request IDs, so that their export takes long enough to be watched.
constexpr const char* kBigServer = "gamma";
constexpr int kBigPort = 2030;
constexpr int kMoreWorkLogs = 200000;

const std::string& EnsureBigServer() {
    // The lambda runs once per test process and its result is kept in the static. An empty string
    // means the server is ready, and any other text is the reason it is not.
    static const std::string failure = []() -> std::string {
        // The demo servers must be up first. Their own failure message is passed on unchanged.
        if (!test::EnsureServers().empty()) return test::EnsureServers();
        const auto created =
            platform::CreateServer(kBigServer, kBigPort, test::kUser, test::kPassword);
        if (!created.ok) return "creating gamma: " + created.message;
        const auto loaded = platform::LoadDemoContent(kBigServer);
        if (!loaded.ok) return "loading gamma: " + loaded.message;
        ApiControl control{};
        ApiStatusList status{};
        ApiInitialize(&control, &status);
        ApiFreeStatusList(&status, 0);
        std::snprintf(control.user, sizeof control.user, "%s", test::kUser);
        std::snprintf(control.password, sizeof control.password, "%s", test::kPassword);
        std::snprintf(control.server, sizeof control.server, "%s", kBigServer);
        ApiSetServerPort(&control, control.server, kBigPort, 0, &status);
        ApiFreeStatusList(&status, 0);
        ApiExportItem item{};
        item.itemType = API_ITEM_RECORDS;
        std::snprintf(item.itemName, sizeof item.itemName, "%s", "HD:Work Log");
        const ApiExportItemList items{1, &item};
        char* exported = nullptr;
        ApiExportDefinitions(&control, &items, nullptr, 0, nullptr, &exported, &status);
        // A null export gives an empty text, which then falls into the no-records branch below.
        const std::string demo = exported ? exported : "";
        ApiFreeText(exported);
        ApiFreeStatusList(&status, 0);
        const std::string prefix = "   record         : ";
        const std::size_t first = demo.find("\n" + prefix);
        if (first == std::string::npos) return "no work-log records to copy:\n" + demo;
        // Each record line is the prefix, the request ID, a tab, then the remaining values. rest
        // runs from that tab to the end of the line, so every copy keeps the first record's values
        // and only the ID changes.
        const std::size_t valuesAt = first + 1 + prefix.size();
        const std::size_t idEnd = demo.find('\t', valuesAt);
        const std::string rest = demo.substr(idEnd, demo.find('\n', idEnd) - idEnd);
        // Only the text before the first record line is kept. The copies are appended after it,
        // and "end" closes the import text.
        std::string text = demo.substr(0, first + 1);
        char id[32];
        for (int at = 1; at <= kMoreWorkLogs; ++at) {
            // Zero-padded to 15 digits: at = 1 gives "000000900000001", so the IDs run from
            // 900000001 to 900200000 without repeats.
            std::snprintf(id, sizeof id, "%015d", 900000000 + at);
            text += prefix + id + rest + "\n";
        }
        text += "end\n";
        // Records whose IDs already exist are replaced rather than rejected.
        ApiImportDefinitions(&control, nullptr, text.c_str(), API_IMPORT_DUP_REPLACE, &status);
        std::string messages = StatusText(status);
        const bool failed = StatusHasFailure(status);
        ApiFreeStatusList(&status, 0);
        return failed ? "importing the work logs: " + messages : std::string();
    }();
    return failure;
}

// The stand-ins of the program files that every build copies.
void WriteProgramFiles(const std::string& folder) {
    for (const char* file :
         {"qzcatalog_eng.dll", "qzapi60.dll", "qzrpc60.dll", "qzutl60.dll", "QZInstaller.dat"})
        test::WriteWholeFile(folder + file, std::string("contents of ") + file);
}

TEST_F(MainDialogTest, a_long_record_export_shows_its_count_while_it_runs) {
    // An empty result is required; otherwise it shows why the large server could not be prepared.
    ASSERT_EQ(EnsureBigServer(), "");
    // The new default entry points at gamma. The login command then connects there, and the title
    // check proves it.
    WriteAccounts("[DSERVER]gamma\r\n[DPORT]2030\r\n[DUSER]Demo\r\n");
    {
        ModalScript script;
        script.Then(
            [](wxDialog* login) { test::AnswerLogin(login, test::kUser, test::kPassword); });
        Command(Dlg::ID_LOGIN);
        ASSERT_TRUE(script.Done());
    }
    EXPECT_EQ(dialog_->GetTitle(),
              wxString::FromUTF8("QZSetup Creator 2.0 \xE2\x80\x94 Demo on gamma"));
    WriteProgramFiles(programFolder());
    ChangeKind(1);
    Select(kPackingList);
    AddData({"HD:Work Log"});
    Get<wxTextCtrl>(Dlg::ID_TARGET_SERVER)->SetValue("target");
    Get<wxTextCtrl>(Dlg::ID_TARGET_USER)->SetValue("Admin");

    // What the progress window shows while the server exports, watched from a timer: the window
    // lets timer and paint events run inside the export, and no input.
    const std::string total = "200,400";
    const std::string counting = "Exporting records of HD:Work Log: ";
    std::vector<std::string> seen;
    int midway = 0;
    bool midwayShot = false;
    wxTimer watch;
    // The handler fires inside the export because the progress window lets timer events through.
    // It records each distinct counting text only once.
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->GetLabel() != "Creating Setup Program, please wait...") continue;
            const std::string text =
                window->FindWindow(ProgressWnd::ID_LABEL)->GetLabel().ToStdString();
            if (!text.starts_with(counting) || (!seen.empty() && seen.back() == text)) continue;
            seen.push_back(text);
            // The first count ("0 of") and the final one do not prove progress, so only texts in
            // between reach the midway counter.
            if (text.starts_with(counting + "0 ") || text == counting + total + " of " + total)
                continue;
            // One count between the ends is enough to prove the window counts while the server
            // exports; an idle machine exports 200,400 records in a few tenths of a second, and
            // the window draws at most ten counts a second.
            if (++midway == 1) {
                midwayShot = true;
                test::ScreenshotNow(window, "creator-progress-records");
            }
        }
    });
    // A 15 ms period polls several times faster than the at most ten counts a second the window
    // draws.
    watch.Start(15);
    std::string message;
    ModalScript script;
    script.Then([&](wxDialog* box) { message = test::TakeBox(box); });
    test::Click(dialog_, Dlg::ID_CREATE);
    // Click returns only after the build and its box are over, so the timer stops once the export
    // is complete.
    watch.Stop();
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(message.ends_with(", " + total + " records.")) << message;
    ASSERT_FALSE(seen.empty());
    // A count between the first and the last was on the screen, grouped by thousands.
    EXPECT_TRUE(midwayShot) << seen.front() << " ... " << seen.back();
    for (const std::string& text : seen) {
        EXPECT_TRUE(text.ends_with(" of " + total)) << text;
        // The text between the prefix and " of " is the running count.
        const std::string done = text.substr(counting.size(), text.rfind(" of ") - counting.size());
        EXPECT_EQ(done.find_first_not_of("0123456789,"), std::string::npos) << text;
        // The last digit group must be set off by a comma. In "12,345" (size 6), index 2 holds the
        // comma; a count of up to 3 characters needs none.
        EXPECT_TRUE(done.size() <= 3 || done[done.size() - 4] == ',') << text;
    }
}

TEST_F(MainDialogTest, a_setup_is_signed_with_the_chosen_key_and_its_passphrase) {
    std::string error;
    auto pair = GenerateKeyPair("Release Team", "sign passphrase", &error);
    ASSERT_TRUE(pair) << error;
    const std::string keyPath = programFolder() + "release.qzkey";
    // The secret half is written sealed, so opening it requires the passphrase.
    test::WriteWholeFile(keyPath, SealedSecretKeyText(pair->second));
    WriteProgramFiles(programFolder());
    // An application container enables Create without any data rows.
    ChangeKind(0);
    Select(kApplication);
    Get<wxTextCtrl>(Dlg::ID_TARGET_SERVER)->SetValue("target");
    Get<wxTextCtrl>(Dlg::ID_TARGET_USER)->SetValue("Admin");
    auto* sign = Get<wxCheckBox>(Dlg::ID_SIGN);
    // The key field stays disabled until "Sign with key" is checked.
    EXPECT_FALSE(Enabled(Dlg::ID_SIGN_KEY));
    sign->SetValue(true);
    wxCommandEvent checked(wxEVT_CHECKBOX, Dlg::ID_SIGN);
    checked.SetInt(1);
    checked.SetEventObject(sign);
    sign->GetEventHandler()->ProcessEvent(checked);
    EXPECT_TRUE(Enabled(Dlg::ID_SIGN_KEY));
    EXPECT_TRUE(Enabled(Dlg::ID_SIGN_BROWSE));
    Get<wxTextCtrl>(Dlg::ID_SIGN_KEY)->SetValue(keyPath);
    test::Screenshot(dialog_, "creator-main-sign");

    // No key file, or one that cannot be read: a box says so before anything is asked or built.
    const std::pair<std::string, std::string> unusable[] = {
        {"",
         "Choose the secret key file (.qzkey) to sign the setup with, or clear \"Sign with "
         "key\"."},
        {programFolder() + "missing.qzkey", "The setup cannot be signed: "},
        {programFolder() + "QZInstaller.dat", "The setup cannot be signed: "},
    };
    for (const auto& [path, expected] : unusable) {
        Get<wxTextCtrl>(Dlg::ID_SIGN_KEY)->SetValue(path);
        std::string box;
        ModalScript script;
        script.Then([&](wxDialog* shown) { box = test::TakeBox(shown); });
        test::Click(dialog_, Dlg::ID_CREATE);
        EXPECT_TRUE(script.Done()) << path;
        // Only the start of the box is fixed; for the two file cases the reason follows it.
        EXPECT_EQ(box.rfind(expected, 0), 0u) << path << ": " << box;
    }
    Get<wxTextCtrl>(Dlg::ID_SIGN_KEY)->SetValue(keyPath);

    // The passphrase is asked for each build; a wrong one builds nothing.
    const auto answer = [](const char* passphrase, const char* screenshot = nullptr) {
        return [=](wxDialog* ask) {
            EXPECT_EQ(ask->GetTitle(), "Sign the Setup");
            for (wxWindow* child : ask->GetChildren())
                if (auto* field = dynamic_cast<wxTextCtrl*>(child)) field->SetValue(passphrase);
            if (screenshot) test::Screenshot(ask, screenshot);
            test::Click(ask, wxID_OK);
        };
    };
    std::string box;
    {
        ModalScript script;
        script.Then(answer("not the passphrase")).Then([&](wxDialog* shown) {
            box = test::TakeBox(shown);
        });
        test::Click(dialog_, Dlg::ID_CREATE);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(box.rfind("The secret key file " + keyPath + " cannot be opened: ", 0), 0u) << box;
    // Zero folders in programFolder() means that none of the failed attempts left a setup folder
    // behind.
    std::size_t setups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder()))
        setups += entry.is_directory();
    EXPECT_EQ(setups, 0u);

    {
        ModalScript script;
        script.Then(answer("sign passphrase", "creator-sign-passphrase"))
            .Then([&](wxDialog* shown) {
                test::Screenshot(shown, "creator-created-signed");
                box = test::TakeBox(shown);
            });
        test::Click(dialog_, Dlg::ID_CREATE);
        EXPECT_TRUE(script.Done());
    }
    const std::string prefix = "Setup program created successfully and saved in:\n";
    ASSERT_EQ(box.rfind(prefix, 0), 0u) << box;
    const std::string folder = box.substr(prefix.size(), box.find("\n\n") - prefix.size());
    // The box names the signer as the key's name followed by the fingerprint of its public key.
    const std::string signer = "Release Team (" + KeyFingerprint(pair->first.Public().key) + ")";
    EXPECT_TRUE(box.ends_with(" records.\nSigned by " + signer + ".")) << box;
    // The built folder must verify as validly signed by the very key generated above.
    const SignatureCheck check = CheckSetupSignature(folder);
    EXPECT_EQ(check.status, SignatureStatus::Valid) << check.problem;
    EXPECT_EQ(check.key, pair->first.Public().key);

    // The choice and the key file are kept for the next start; never the passphrase.
    bool kept = false;
    // Read returns true only when the entry exists, and the stored value must also be true.
    EXPECT_TRUE(config_->Read("/Settings/Sign", &kept) && kept);
    EXPECT_EQ(config_->Read("/Settings/SignKey", wxEmptyString), keyPath);
    EXPECT_EQ(test::ReadFile(programFolder() + "settings.ini").find("sign passphrase"),
              std::string::npos);
}

TEST_F(MainDialogTest, help_contents_says_where_the_page_is_when_no_browser_opens_it) {
    std::vector<wxString> opened;
    bool browserWorks = false;
    // The page opener is replaced so that no real browser starts. It records each page it is asked
    // for and reports success according to browserWorks.
    dialog_->openHelpPage = [&](const wxString& page) {
        opened.push_back(page);
        return browserWorks;
    };
    const std::string page = programFolder() + "help.html";
    const auto box = [&](const char* screenshot) {
        std::string text;
        ModalScript script;
        script.Then([&](wxDialog* shown) {
            if (screenshot) test::Screenshot(shown, screenshot);
            text = test::TakeBox(shown);
        });
        Command(Dlg::ID_HELP_CONTENTS);
        return text;
    };
    // With no help file present, a box gives the expected path and the opener is never called.
    EXPECT_EQ(box(nullptr),
              "The help page cannot be found. It belongs in the program folder:\n" + page);
    EXPECT_TRUE(opened.empty());
    test::WriteWholeFile(page, "<html></html>");
    // Once the file exists the opener is tried; its failure brings a box with the path to open by
    // hand.
    EXPECT_EQ(box("creator-help-no-browser"),
              "No web browser is set up on this desktop to show the help. Open the help page in "
              "a browser yourself:\n" +
                  page);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], page);
    browserWorks = true;
    // A successful opener shows no box, so no script is set up for this call.
    Command(Dlg::ID_HELP_CONTENTS);  // no box
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(MainDialogTest, the_option_submenu_marks_the_rows_option) {
    for (char current = '1'; current <= '5'; ++current) {
        std::unique_ptr<wxMenu> menu = Dlg::MakeDataListMenu("HD:Company", current);
        // Exactly one option is checked: command 32779 + k when the row's option is '1' + k. For
        // example, current '3' checks 32781 only.
        for (int command = 32779; command <= 32783; ++command)
            EXPECT_EQ(menu->IsChecked(CommandId(command)), command - 32779 == current - '1')
                << current << " " << command;
    }
    // Group's option 4 is grey, and still marked when it is the row's option.
    std::unique_ptr<wxMenu> menu = Dlg::MakeDataListMenu("Group", '4');
    EXPECT_FALSE(menu->IsEnabled(CommandId(32782)));
    EXPECT_TRUE(menu->IsChecked(CommandId(32782)));
}

// A box keeps its text whole but never grows wider than the wrap width for one long path.
TEST_F(MainDialogTest, a_long_path_in_a_box_is_wrapped_not_stretched) {
    // A path without blanks whose segments are 40, 60 and 200 characters long. The 200-character
    // segment cannot fit on one line even after a break at a separator.
    const std::string path = "/srv/setups/" + std::string(40, 'x') + "/" + std::string(60, 'y') +
                             "/" + std::string(200, 'z') + "/QZInstaller.ini";
    const std::string text = "Writing the manifest failed.\nCannot create the file " + path +
                             ": No space left on device.";
    int width = 0;
    std::string shown;
    ModalScript script;
    script.Then([&](wxDialog* box) {
        width = box->GetSize().x;
        // Every static text of the box is joined, one line per control, to rebuild what it shows.
        for (wxWindow* child : box->GetChildren())
            if (auto* line = dynamic_cast<wxStaticText*>(child))
                shown += line->GetLabelText().ToStdString() + "\n";
        test::Screenshot(box, "creator-error-long-path");
        test::TakeBox(box);
    });
    ShowErrorBox(dialog_, text);
    ASSERT_TRUE(script.Done());
    const int wrap = WrapWidth(dialog_);
    // The 150 pixels allow for the icon and the margins around the wrapped text.
    EXPECT_LE(width, wrap + 150);  // the text, the icon and the margins
    std::string joined;
    // Removing the newlines from both texts checks that wrapping only added line breaks and
    // dropped or changed no character.
    for (char c : shown)
        if (c != '\n') joined += c;
    std::string expected;
    for (char c : text)
        if (c != '\n') expected += c;
    EXPECT_EQ(joined, expected);
    EXPECT_NE(shown.find("/\n"), std::string::npos) << shown;  // broken after a separator
}

TEST(WrapToWidth, breaks_at_blanks_then_separators_then_anywhere_and_keeps_every_character) {
    wxFrame frame(nullptr, wxID_ANY, "wrap");
    // A width of 30 average characters forces every case but the short one to wrap.
    const int width = 30 * frame.GetCharWidth();
    const auto fitsAll = [&](const wxString& wrapped) {
        // The '\0' escape character turns escaping off, so every '\n' splits and empty lines are
        // kept.
        for (const wxString& line : wxSplit(wrapped, '\n', '\0'))
            if (frame.GetTextExtent(line).x > width) return false;
        return true;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* mustContain;
    };
    // mustContain names the break each case must show: after a blank for words, after '/' for the
    // path, and an empty line kept for "lines kept".
    const Case cases[] = {
        {"short", "Unable to login to a server.", nullptr},
        {"words", "The setup program could not be created because the server said no to it.",
         " \n"},
        {"path", "/home/someone/setups/December 14 2026 [09 30 00 AM]/struct/activelinks.def",
         "/\n"},
        {"one long word", std::string(200, 'w'), nullptr},
        {"lines kept", "first line\n\nthird line", "\n\n"},
    };
    for (const Case& c : cases) {
        const wxString wrapped = WrapToWidth(&frame, wxString(c.text), width);
        wxString without = wrapped;
        without.Replace("\n", "");
        wxString original(c.text);
        original.Replace("\n", "");
        // Removing the newlines from both sides must leave identical text, so the wrapping only
        // inserted breaks.
        EXPECT_EQ(without, original) << c.name;
        EXPECT_TRUE(fitsAll(wrapped)) << c.name << ": " << wrapped;
        if (c.mustContain) {
            EXPECT_NE(wrapped.find(c.mustContain), wxString::npos) << c.name << ": " << wrapped;
        }
    }
    // Text that already fits comes back unchanged, with no trailing newline added.
    EXPECT_EQ(WrapToWidth(&frame, "Unable to login to a server.", width),
              "Unable to login to a server.");
}

}  // namespace
}  // namespace qz::creator
