// Sorts the rows of a report-style list by the text of one column, with a data type and a
// direction, for as long as one object lives.
#ifndef QZ_SETUPCREATOR_UI_CSORTCLASS_H
#define QZ_SETUPCREATOR_UI_CSORTCLASS_H

#include <wx/listctrl.h>

namespace qz::creator {

// Data type codes of a sort.
enum SortType { SORT_INTEGER = 1, SORT_TEXT = 2, SORT_DATETIME = 3, SORT_DECIMAL = 4 };

// Construct (parks the column's texts in the rows' item data), SortColumn once, destroy (puts the
// rows' own item data back). Rows must not be added or removed while the object exists.
class CSortClass {
  public:
    CSortClass(wxListCtrl* list, int column);
    ~CSortClass();
    CSortClass(const CSortClass&) = delete;
    CSortClass& operator=(const CSortClass&) = delete;

    void SortColumn(bool ascending, int type);

    // Negative when the row of a goes first; parameter is the type code, negated for descending.
    static int CompareEntries(wxIntPtr a, wxIntPtr b, wxIntPtr parameter);

    // The comparison of two texts by a type code: negative, 0 or positive.
    static int CompareTexts(const wxString& a, const wxString& b, int type);

  private:
    wxListCtrl* list_;
};

}  // namespace qz::creator

#endif
