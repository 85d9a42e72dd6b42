// Column sorting of report-style lists: the comparison of each data type, both directions, and the
// item data that every row carries before and after.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/listctrl.h>

#include "CSortClass.h"
#include "DialogSupport.h"

namespace qz::creator {
namespace {

// Each test gets a fresh frame holding a two-column report list; column 1's text and each row's
// item data both record the row's original position, so the tests can see where rows moved.
class SortTest : public testing::Test {
  protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "sort");
        list_ = new wxListCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT);
        list_->InsertColumn(0, "a");
        list_->InsertColumn(1, "b");
    }
    // The list is a child of the frame, so destroying the frame also destroys the list; list_ is
    // never deleted on its own.
    void TearDown() override { frame_->Destroy(); }

    // Fills column 0 with the texts and gives row i the item data 100 + i.
    void Fill(const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) {
            const long row = list_->InsertItem(static_cast<long>(i), texts[i]);
            // Column 1 holds the insertion index as text, so Fill({"b", "C", "a"}) gives rows "0",
            // "1" and "2" with item data 100, 101 and 102.
            list_->SetItem(row, 1, wxString::Format("%zu", i));
            list_->SetItemPtrData(row, 100 + i);
        }
    }
    // Reads one column top to bottom in the list's current order, for comparison with an expected
    // order after a sort.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (long row = 0; row < list_->GetItemCount(); ++row)
            texts.push_back(list_->GetItemText(row, column).ToStdString());
        return texts;
    }
    // A new sorter is built for each call, so every sort starts from the list's current rows and
    // the given column.
    void Sort(int column, bool ascending, int type) {
        CSortClass sort(list_, column);
        sort.SortColumn(ascending, type);
    }

    wxFrame* frame_ = nullptr;
    wxListCtrl* list_ = nullptr;
};

// The expected order reads " -3x" as -3, "abc" as 0 and "+4" as 4, giving -3, 0, 4, 9, 10
// ascending and the exact reverse descending; a plain text sort would put "10" before "9".
TEST_F(SortTest, integer_sort_reads_leading_numbers) {
    Fill({"10", "9", "abc", " -3x", "+4"});
    Sort(0, true, SORT_INTEGER);
    EXPECT_EQ(Column(0), (std::vector<std::string>{" -3x", "abc", "+4", "9", "10"}));
    Sort(0, false, SORT_INTEGER);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"10", "9", "+4", "abc", " -3x"}));
}

TEST_F(SortTest, rows_keep_their_item_data_and_move_whole) {
    Fill({"b", "C", "a"});
    Sort(0, true, SORT_TEXT);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"a", "b", "C"}));
    // Column 1 holds each row's original position; the item data went with it.
    for (long row = 0; row < list_->GetItemCount(); ++row) {
        // Row 0 shows "a", which was inserted at index 2, so its item data must be 102.
        const unsigned long original = std::stoul(list_->GetItemText(row, 1).ToStdString());
        EXPECT_EQ(list_->GetItemData(row), 100 + original) << "row " << row;
    }
}

struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    int type;
    int expected;  // the sign
};

// Every case is checked in both argument orders: swapping a and b must flip the sign, and the
// equal cases must stay zero.
TEST(CompareTexts, each_type_compares_consistently) {
    const CompareCase cases[] = {
        {"integer less", "9", "10", SORT_INTEGER, -1},
        {"integer none is zero", "abc", "0", SORT_INTEGER, 0},
        {"integer beyond 32 bits", "5000000000", "4000000000", SORT_INTEGER, 1},
        {"text ignores case", "Group", "gROUP", SORT_TEXT, 0},
        {"text order", "apple", "Banana", SORT_TEXT, -1},
        {"decimal less", "1.5", "2", SORT_DECIMAL, -1},
        {"decimal equal is zero", "2.50", "2.5", SORT_DECIMAL, 0},
        {"decimal greater", "-1", "-2", SORT_DECIMAL, 1},
        {"time earlier", "2005/01/03 09:00:00 AM", "2005/01/03 05:00:00 PM", SORT_DATETIME, -1},
        {"time equal is zero", "2005/01/03 05:00:00 PM", "2005/01/03 05:00:00 PM", SORT_DATETIME,
         0},
        {"time later across days", "2005/01/04 01:00:00 AM", "2005/01/03 11:00:00 PM",
         SORT_DATETIME, 1},
        {"time unparsable is equal", "yesterday-ish", "2005/01/03 05:00:00 PM", SORT_DATETIME, 0},
        {"unknown type", "a", "b", 7, 0},
    };
    for (const CompareCase& c : cases) {
        const int order = CSortClass::CompareTexts(c.a, c.b, c.type);
        // (order > 0) - (order < 0) maps any result to -1, 0 or 1, so only the sign is compared
        // and never the size.
        EXPECT_EQ((order > 0) - (order < 0), c.expected) << c.name;
        const int reverse = CSortClass::CompareTexts(c.b, c.a, c.type);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected) << c.name << " (reversed)";
    }
}

TEST_F(SortTest, last_modified_texts_sort_by_time) {
    // Noon and midnight are where a 12-hour text sorted as text goes wrong.
    const long long base = 1104537600;  // 2005-01-01 00:00 UTC
    std::vector<std::string> texts;
    // The offsets are 13 h, 0, 12 h, 25 h and 1 h, given out of order on purpose; the expected
    // list below is the same set in time order.
    for (long long offset : {13 * 3600LL, 0LL, 12 * 3600LL, 86400LL + 3600, 3600LL})
        texts.push_back(LastModifiedText(base + offset));
    Fill(texts);
    Sort(0, true, SORT_DATETIME);
    std::vector<std::string> expected;
    for (long long offset : {0LL, 3600LL, 12 * 3600LL, 13 * 3600LL, 86400LL + 3600})
        expected.push_back(LastModifiedText(base + offset));
    EXPECT_EQ(Column(0), expected);
}

}  // namespace
}  // namespace qz::creator
