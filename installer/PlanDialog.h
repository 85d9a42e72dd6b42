// PlanDialog: what installing the setup would change on the target, shown by Show Changes before
// anything is changed.
#ifndef QZ_INSTALLER_PLANDIALOG_H
#define QZ_INSTALLER_PLANDIALOG_H

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/SetupPlan.h"

namespace qz::installer {

class PlanDialog : public wxDialog {
  public:
    PlanDialog(wxWindow* parent, const SetupPlan& plan);

    wxStaticText* Summary() const { return summary_; }
    wxNotebook* Pages() const { return pages_; }
    // Object, kind, definition file, state on the target, what the install does; in install order.
    wxListCtrl* Objects() const { return objects_; }
    // Form, data file, records, IDs on the target, what happens to the records.
    wxListCtrl* Records() const { return records_; }
    wxListCtrl* Filters() const { return filters_; }
    // The whole plan as `qzsetup plan` prints it.
    wxTextCtrl* Details() const { return details_; }

  private:
    wxStaticText* summary_ = nullptr;
    wxNotebook* pages_ = nullptr;
    wxListCtrl* objects_ = nullptr;
    wxListCtrl* records_ = nullptr;
    wxListCtrl* filters_ = nullptr;
    wxTextCtrl* details_ = nullptr;
};

}  // namespace qz::installer

#endif
