// The selection dialog against the demo server: what each mode lists, sorting by each column, and
// which row OK returns however the row was chosen.
#include <gtest/gtest.h>

#include <cstring>

#include <wx/uiaction.h>

#include "DataRows.h"
#include "DialogIds.h"
#include "ListDlg.h"
#include "QzServerAdmin.h"
#include "ServerFixture.h"

namespace qz::creator {
namespace {

using test::ModalScript;

std::vector<std::string> Column(wxListCtrl* list, int column) {
    std::vector<std::string> texts;
    for (long row = 0; row < list->GetItemCount(); ++row)
        texts.push_back(list->GetItemText(row, column).ToStdString());
    return texts;
}

class ListDlgTest : public test::ServerTest {
  protected:
    void SetUp() override {
        test::ServerTest::SetUp();
        if (HasFatalFailure()) return;
        std::strcpy(control_.user, test::kUser);
        std::strcpy(control_.password, test::kPassword);
        std::strcpy(control_.server, test::kServer);
        ApiStatusList status{};
        ApiInitialize(&control_, &status);
        ApiSetServerPort(&control_, control_.server, test::kPort, 0, &status);
        ApiFreeStatusList(&status, 0);
        ListDlg::sortAscending = true;  // a fresh run of the program
        ListDlg::lastSortedColumn = 0;
    }
    // Runs the dialog in a mode; step acts on it while it is up.
    int Run(ListDlg& dialog, const std::function<void(ListDlg&)>& step) {
        ModalScript script;
        script.Then([&](wxDialog*) { step(dialog); });
        return dialog.ShowModal();
    }
    void ClickHeader(ListDlg& dialog, int column) {
        wxListEvent click(wxEVT_LIST_COL_CLICK, ListDlg::ID_LIST);
        click.m_col = column;
        click.SetEventObject(dialog.list());
        dialog.list()->GetEventHandler()->ProcessEvent(click);
    }
    // The record count of a form, asked of the server directly.
    std::string Records(const std::string& form) {
        std::string rows;
        platform::RunSql(test::kServer, "SELECT schemaId FROM qzschema WHERE name = '" + form + "'",
                         rows);
        std::string count;
        platform::RunSql(test::kServer, "SELECT COUNT(*) FROM T" + rows.substr(0, rows.find('\n')),
                         count);
        return count.substr(0, count.find('\n'));
    }

    ApiControl control_{};
};

TEST_F(ListDlgTest, packing_lists_sorted_by_label_as_text_and_by_time) {
    ListDlg dialog(nullptr, control_);
    dialog.mode = ListMode::PackingList;
    dialog.message = "Select the Packing List";
    Run(dialog, [&](ListDlg& shown) {
        wxListCtrl* list = shown.list();
        EXPECT_EQ(Column(list, 0),
                  (std::vector<std::string>{"HD:Reference Data", "HD:Service Desk Setup"}));
        wxListItem header;
        list->GetColumn(3, header);
        EXPECT_EQ(header.GetText(), "Last Modified");
        for (const std::string& time : Column(list, 3))
            EXPECT_EQ(time.size(), std::string("2005/01/03 05:28:57 PM").size()) << time;
        // The first click on the name column sorts it descending.
        ClickHeader(shown, 0);
        EXPECT_EQ(Column(list, 0)[0], "HD:Service Desk Setup");
        // "Label" sorts as text, ascending on its first click.
        ClickHeader(shown, 1);
        EXPECT_EQ(Column(list, 1),
                  (std::vector<std::string>{"Reference data", "Service Desk with data"}));
        ClickHeader(shown, 1);
        EXPECT_EQ(Column(list, 1)[0], "Service Desk with data");
        ClickHeader(shown, 3);
        const auto times = Column(list, 3);
        EXPECT_LE(times[0].substr(0, 10), times[1].substr(0, 10));
        test::Click(&shown, IDCANCEL);
    });
    EXPECT_EQ(dialog.name, "");
}

TEST_F(ListDlgTest, columns_fill_the_list_and_show_their_whole_headers) {
    for (ListMode mode : {ListMode::PackingList, ListMode::Application, ListMode::RegularForms}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ListDlg dialog(nullptr, control_);
        dialog.mode = mode;
        dialog.name = "HD:Service Desk Setup";
        Run(dialog, [&](ListDlg& shown) {
            wxListCtrl* list = shown.list();
            ASSERT_GT(list->GetItemCount(), 0);
            const auto sum = [list] {
                int width = 0;
                for (int column = 0; column < list->GetColumnCount(); ++column)
                    width += list->GetColumnWidth(column);
                return width;
            };
            // A window manager may still be resizing the dialog.
            test::WaitFor([&] { return sum() == list->GetClientSize().x; }, 2000);
            int total = 0;
            for (int column = 0; column < list->GetColumnCount(); ++column) {
                wxListItem header;
                list->GetColumn(column, header);
                EXPECT_GE(list->GetColumnWidth(column), list->GetTextExtent(header.GetText()).x)
                    << header.GetText();
                total += list->GetColumnWidth(column);
            }
            // Nothing hides to the right, and no gap is left there.
            EXPECT_EQ(total, list->GetClientSize().x);
            test::Click(&shown, IDCANCEL);
        });
    }
}

TEST_F(ListDlgTest, ok_returns_the_row_chosen_with_the_keyboard) {
    ListDlg dialog(nullptr, control_);
    dialog.mode = ListMode::PackingList;
    Run(dialog, [&](ListDlg& shown) {
        wxListCtrl* list = shown.list();
        // A real click on the first row, then the Down key: the second row is the choice.
        wxRect first;
        list->GetItemRect(0, first);
        wxUIActionSimulator input;
        input.MouseMove(list->ClientToScreen(first.GetPosition() + wxPoint(10, first.height / 2)));
        input.MouseClick();
        test::WaitFor([&] { return list->GetItemState(0, wxLIST_STATE_SELECTED) != 0; });
        input.Char(WXK_DOWN);
        test::WaitFor([&] { return list->GetItemState(1, wxLIST_STATE_SELECTED) != 0; });
        test::Click(&shown, IDOK);
    });
    EXPECT_EQ(dialog.name, "HD:Service Desk Setup");

    ListDlg selectedOnly(nullptr, control_);
    selectedOnly.mode = ListMode::PackingList;
    Run(selectedOnly, [&](ListDlg& shown) {
        shown.list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        test::Click(&shown, IDOK);
    });
    EXPECT_EQ(selectedOnly.name, "HD:Reference Data");

    ListDlg nothing(nullptr, control_);
    nothing.mode = ListMode::PackingList;
    Run(nothing, [&](ListDlg& shown) { test::Click(&shown, IDOK); });
    EXPECT_EQ(nothing.name, "");
}

TEST_F(ListDlgTest, a_double_click_chooses_the_clicked_row) {
    ListDlg dialog(nullptr, control_);
    dialog.mode = ListMode::Application;
    const int result = Run(dialog, [&](ListDlg& shown) {
        wxListCtrl* list = shown.list();
        ASSERT_EQ(Column(list, 0), (std::vector<std::string>{"HD:Service Desk"}));
        wxRect row;
        list->GetItemRect(0, row);
        wxUIActionSimulator input;
        input.MouseMove(list->ClientToScreen(row.GetPosition() + wxPoint(10, row.height / 2)));
        input.MouseDblClick();
        test::WaitFor([&] { return !shown.IsModal(); });
        if (shown.IsModal()) test::Click(&shown, IDCANCEL);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.name, "HD:Service Desk");
}

TEST_F(ListDlgTest, regular_forms_with_records_sorted_by_count_as_numbers) {
    std::vector<DataRow> dataRows = {{"User", '5', 0}};  // already in the data list
    ListDlg dialog(nullptr, control_);
    dialog.mode = ListMode::RegularForms;
    dialog.name = "HD:Reference Data";
    Run(dialog, [&](ListDlg& shown) {
        wxListCtrl* list = shown.list();
        // The packing list's forms in its order, then Group (not referenced) at the end.
        EXPECT_EQ(Column(list, 0),
                  (std::vector<std::string>{"HD:Category", "QZ System Currency Codes", "Group"}));
        for (long row = 0; row < list->GetItemCount(); ++row)
            EXPECT_EQ(list->GetItemText(row, 1).ToStdString(),
                      Records(list->GetItemText(row, 0).ToStdString()));
        // The first click on "Records" sorts by count ascending, as numbers; the second reverses.
        ClickHeader(shown, 1);
        EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"10", "12", "30"}));
        ClickHeader(shown, 1);
        EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"30", "12", "10"}));
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        test::Click(&shown, IDOK);
    });
    // The chosen forms come back top to bottom as the list shows them, with their counts; the
    // data list takes those it does not hold yet, with option 5.
    ASSERT_EQ(dialog.chosenForms.size(), 3u);
    EXPECT_EQ(dialog.chosenForms[0].records, 30u);
    EXPECT_EQ(dialog.chosenForms[2].records, 10u);
    AddDataForms(dataRows, dialog.chosenForms);
    std::vector<std::string> names;
    for (const DataRow& row : dataRows) names.push_back(row.formName);
    EXPECT_EQ(names, (std::vector<std::string>{"User", "HD:Category", "QZ System Currency Codes",
                                               "Group"}));
    EXPECT_EQ(DataOptionText(dataRows[1].option), "5. Update Old Record with New Record's Data");
}

}  // namespace
}  // namespace qz::creator
