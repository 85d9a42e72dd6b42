// The accounts dialog: one default only, adding, editing in place, deleting, and what OK saves.
#include <gtest/gtest.h>

#include <filesystem>

#include <wx/uiaction.h>

#include "Accounts.h"
#include "DialogIds.h"
#include "UiTest.h"

namespace qz::creator {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteWholeFile;

class AccountsDialogTest : public testing::Test {
  protected:
    std::string FilePath() const { return folder_.FolderText() + "QZUServers.svr"; }
    std::vector<std::string> Servers(const Accounts& dialog) const {
        std::vector<std::string> servers;
        for (const AccountEntry& entry : dialog.Rows()) servers.push_back(entry.server);
        return servers;
    }
    TempFolder folder_;
};

TEST_F(AccountsDialogTest, a_second_default_moves_the_check_mark) {
    WriteWholeFile(FilePath(),
                   "[DSERVER]a\r\n[DPORT]1\r\n[DUSER]u\r\n[SERVER]b\r\n[PORT]\r\n[USER]\r\n"
                   "[DSERVER]c\r\n[DPORT]3\r\n[DUSER]w\r\n");
    Accounts dialog(nullptr, folder_.FolderText());
    EditAccountList* list = dialog.list();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_FALSE(list->IsItemChecked(0));
    EXPECT_TRUE(list->IsItemChecked(2));
    EXPECT_EQ(dialog.lastChecked(), 3);

    // The user checks b: c loses its mark.
    list->CheckItem(1, true);
    EXPECT_FALSE(list->IsItemChecked(2));
    EXPECT_TRUE(list->IsItemChecked(1));
    EXPECT_EQ(dialog.lastChecked(), 2);

    // Clearing the only mark leaves no default; OK saves that.
    list->CheckItem(1, false);
    dialog.Save();
    EXPECT_EQ(ReadFile(FilePath()),
              "[SERVER]a\r\n[PORT]1\r\n[USER]u\r\n[SERVER]b\r\n[PORT]\r\n[USER]\r\n"
              "[SERVER]c\r\n[PORT]3\r\n[USER]w\r\n");
}

TEST_F(AccountsDialogTest, reading_keeps_the_entry_after_one_without_user_and_ok_saves_it) {
    WriteWholeFile(FilePath(), "[SERVER]a\r\n[PORT]1\r\n[DSERVER]b\r\n[DPORT]2\r\n[DUSER]v\r\n");
    Accounts dialog(nullptr, folder_.FolderText());
    ASSERT_EQ(Servers(dialog), (std::vector<std::string>{"a", "b"}));
    dialog.Save();
    EXPECT_EQ(ReadFile(FilePath()),
              "[SERVER]a\r\n[PORT]1\r\n[USER]\r\n[DSERVER]b\r\n[DPORT]2\r\n[DUSER]v\r\n");
}

TEST_F(AccountsDialogTest, delete_selects_the_next_row_and_the_last_at_the_end) {
    WriteWholeFile(FilePath(), "[SERVER]a\n[SERVER]b\n[SERVER]c\n");
    Accounts dialog(nullptr, folder_.FolderText());
    EditAccountList* list = dialog.list();
    dialog.DeleteSelectedRow();  // nothing selected: nothing happens
    EXPECT_EQ(list->GetItemCount(), 3);
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    test::Click(&dialog, Accounts::ID_DELETE);
    EXPECT_EQ(Servers(dialog), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    test::Click(&dialog, Accounts::ID_DELETE);
    EXPECT_EQ(Servers(dialog), (std::vector<std::string>{"a"}));
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
    test::Click(&dialog, Accounts::ID_DELETE);
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(AccountsDialogTest, cancel_writes_nothing_and_a_missing_file_gives_an_empty_list) {
    Accounts dialog(nullptr, folder_.FolderText());
    EXPECT_EQ(dialog.list()->GetItemCount(), 0);
    test::ModalScript script;
    script.Then([](wxDialog* shown) { test::Click(shown, IDCANCEL); });
    EXPECT_EQ(dialog.ShowModal(), IDCANCEL);
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

// Editing in place with real input: a click opens the editor over the cell, typed text goes in,
// Enter applies it without closing the dialog, Esc discards, and an empty server removes the row.
TEST_F(AccountsDialogTest, cells_are_edited_in_place_with_real_input) {
    WriteWholeFile(FilePath(), "[DSERVER]alpha\r\n[DPORT]2020\r\n[DUSER]Demo\r\n");
    Accounts dialog(nullptr, folder_.FolderText());
    EditAccountList* list = dialog.list();
    int result = -1;
    test::ModalScript script;
    script.Then([&](wxDialog* shown) {
        wxUIActionSimulator input;
        // A click on the check-box column opens no editor.
        wxRect cell;
        list->GetSubItemRect(0, 0, cell);
        EXPECT_EQ(list->EditCell(0, 0), nullptr);

        // Edit the port: click, select all, type, Enter.
        list->GetSubItemRect(0, 2, cell);
        input.MouseMove(list->ClientToScreen(cell.GetPosition() + wxPoint(5, cell.height / 2)));
        input.MouseClick();
        test::WaitFor([&] { return shown->FindWindow(ID_EDIT_ITEM) != nullptr; });
        auto* editor = dynamic_cast<EditItem*>(shown->FindWindow(ID_EDIT_ITEM));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->GetValue(), "2020");
        EXPECT_EQ(editor->column(), 2);
        test::Screenshot(shown, "creator-accounts-editing");
        editor = dynamic_cast<EditItem*>(shown->FindWindow(ID_EDIT_ITEM));
        ASSERT_NE(editor, nullptr) << "the editor lost its focus";
        editor->SelectAll();
        input.Text("3030");
        test::WaitFor([&] { return editor->GetValue() == "3030"; });
        input.Char(WXK_RETURN);
        test::WaitFor([&] { return list->GetItemText(0, 2) == "3030"; });
        EXPECT_EQ(list->GetItemText(0, 2), "3030");
        EXPECT_TRUE(shown->IsModal());  // Enter did not press OK

        // Add: a new row with the editor on its server cell; Esc removes the row again.
        test::Click(shown, Accounts::ID_ADD);
        test::WaitFor([&] { return shown->FindWindow(ID_EDIT_ITEM) != nullptr; });
        EXPECT_EQ(list->GetItemCount(), 2);
        input.Char(WXK_ESCAPE);
        test::WaitFor([&] { return list->GetItemCount() == 1; });
        EXPECT_EQ(list->GetItemCount(), 1);
        EXPECT_TRUE(shown->IsModal());  // Esc did not cancel the dialog

        // Add again and type a server: the row stays.
        test::WaitFor([&] { return shown->FindWindow(ID_EDIT_ITEM) == nullptr; });
        test::Click(shown, Accounts::ID_ADD);
        test::WaitFor([&] { return shown->FindWindow(ID_EDIT_ITEM) != nullptr; });
        input.Text("gamma");
        input.Char(WXK_RETURN);
        test::WaitFor([&] { return list->GetItemText(1, 1) == "gamma"; });
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(1, 1), "gamma");
        test::Screenshot(shown, "creator-accounts");

        // Clearing the server of an existing row removes it.
        EditItem* server = list->EditCell(1, 1);
        ASSERT_NE(server, nullptr);
        server->Clear();
        server->FinishEdit();
        test::Settle(100);
        EXPECT_EQ(list->GetItemCount(), 1);
        test::Click(shown, IDOK);
    });
    result = dialog.ShowModal();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ReadFile(FilePath()), "[DSERVER]alpha\r\n[DPORT]3030\r\n[DUSER]Demo\r\n");
}

}  // namespace
}  // namespace qz::creator
