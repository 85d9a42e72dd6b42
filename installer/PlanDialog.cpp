// PlanDialog: the install plan in lists, over the same engine as `qzsetup plan`.
#include "PlanDialog.h"

#include <functional>
#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>

#include "Resources.h"
#include "engine/InstallerReports.h"

namespace qz::installer {

namespace {

const wxColour kChangedBackground(255, 244, 200);  // what differs from the target
const wxColour kRefusedText(170, 0, 0);            // what the install would refuse or reject

// Builds a report-mode list that allows one selection, with one left-aligned column per (title,
// width) pair in the given order. Widths are in device-independent pixels and go through FromDIP,
// so 130 becomes 260 on a 200% display.
wxListCtrl* AddList(wxWindow* page, std::initializer_list<std::pair<const char*, int>> columns) {
    auto* list = new wxListCtrl(page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    int column = 0;
    for (const auto& [title, width] : columns) {
        list->AppendColumn(title, wxLIST_FORMAT_LEFT, page->FromDIP(width));
        ++column;
    }
    return list;
}

// Appends a row after the last one. The first cell becomes the item's text and each further cell
// fills the next column, so `cells` must hold at least one entry. The row's index is returned so
// that the caller can colour it.
long AddRow(wxListCtrl* list, std::initializer_list<std::string> cells) {
    const long row = list->InsertItem(list->GetItemCount(), ToWindowText(*cells.begin()));
    int column = 1;
    for (auto cell = cells.begin() + 1; cell != cells.end(); ++cell, ++column) {
        list->SetItem(row, column, ToWindowText(*cell));
    }
    return row;
}

// `make` creates the content with the new page as its parent, so it is the page's child before the
// sizer takes it. The content comes back through `content` because the return value is the page.
// It fills the page, less a 4-DIP margin.
wxPanel* AddPage(wxNotebook* pages, const wxString& title, wxWindow*& content,
                 const std::function<wxWindow*(wxWindow*)>& make) {
    auto* page = new wxPanel(pages);
    content = make(page);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(content, 1, wxEXPAND | wxALL, page->FromDIP(4));
    page->SetSizer(sizer);
    pages->AddPage(page, title);
    return page;
}

}  // namespace

PlanDialog::PlanDialog(wxWindow* parent, const SetupPlan& plan)
    : wxDialog(parent, wxID_ANY, ToWindowText("Changes on " + plan.server), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(this, wxID_ANY,
                                   ToWindowText("What installing this setup would do on " +
                                                plan.server + ". Nothing has been changed yet."));
    intro->SetFont(intro->GetFont().Bold());
    column->Add(intro, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    // SetLabelText makes an ampersand in a server or form name show as itself rather than as a
    // mnemonic marker. Wrapping at 600 DIPs keeps a long summary from widening the dialog.
    summary_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    summary_->SetLabelText(ToWindowText(PlanSummaryText(plan)));
    summary_->Wrap(FromDIP(600));
    column->Add(summary_, 0, wxALL, FromDIP(10));

    pages_ = new wxNotebook(this, wxID_ANY);
    wxWindow* content = nullptr;
    AddPage(pages_, wxString::Format("Objects (%zu)", plan.objects.size()), content,
            [](wxWindow* page) {
                return AddList(page, {{"Object", 190},
                                      {"Kind", 70},
                                      {"File", 130},
                                      {"On the target", 110},
                                      {"The install will", 130}});
            });
    // The cast holds because the lambda just above made a wxListCtrl; each later page pairs its
    // cast with its own lambda in the same way.
    objects_ = static_cast<wxListCtrl*>(content);
    // What the install changes first, each part in install order: the identical objects are
    // most of a setup installed before, and would hide the rest.
    std::vector<const ObjectPlan*> ordered;
    // Two passes over the plan, with the non-identical objects first. Each pass keeps the plan's
    // order, so A Identical, B Different, C ConflictingType are listed as B, C, A.
    for (bool identical : {false, true}) {
        for (const ObjectPlan& object : plan.objects) {
            if ((object.state == ObjectState::Identical) == identical) ordered.push_back(&object);
        }
    }
    for (const ObjectPlan* entry : ordered) {
        const ObjectPlan& object = *entry;
        const long row =
            AddRow(objects_, {object.name, object.kind, object.file, ObjectStateWord(object.state),
                              ObjectActionPhrase(object.action)});
        // The background and the text colour are set independently, so a changed object that the
        // install refuses shows both.
        if (object.state == ObjectState::Different ||
            object.state == ObjectState::ConflictingType) {
            objects_->SetItemBackgroundColour(row, kChangedBackground);
        }
        if (object.action == ObjectAction::Refuse) {
            objects_->SetItemTextColour(row, kRefusedText);
        }
    }

    AddPage(pages_, wxString::Format("Records (%zu)", plan.data.size()), content,
            [](wxWindow* page) {
                return AddList(page, {{"Form", 120},
                                      {"Data file", 160},
                                      {"Records", 60},
                                      {"IDs on the target", 125},
                                      {"What happens", 220}});
            });
    records_ = static_cast<wxListCtrl*>(content);
    for (const DataPlan& data : plan.data) {
        const long row = AddRow(records_, {data.form, data.file, std::to_string(data.records),
                                           std::to_string(data.existingIds), DataPlanPhrase(data)});
        // A data file with any of its IDs already on the target is marked as changed. Any rejected
        // record or any refusal text colours the whole row as refused.
        if (data.existingIds > 0) records_->SetItemBackgroundColour(row, kChangedBackground);
        if (data.rejected > 0 || !data.refusal.empty()) {
            records_->SetItemTextColour(row, kRefusedText);
        }
    }

    AddPage(pages_, wxString::Format("Filters (%zu)", plan.filtersSwitched.size()), content,
            [](wxWindow* page) {
                return AddList(page, {{"Disabled during the install and enabled again", 520}});
            });
    filters_ = static_cast<wxListCtrl*>(content);
    // One cell per row, to match the single column; with no switched filters the page stays empty
    // and its tab reads Filters (0).
    for (const std::string& filter : plan.filtersSwitched) AddRow(filters_, {filter});

    AddPage(pages_, "Details", content, [](wxWindow* page) {
        return new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    });
    details_ = static_cast<wxTextCtrl*>(content);
    // A monospaced font with wrapping off keeps the columns of the plan text aligned. ChangeValue
    // fills the control without sending a text-changed event.
    details_->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    details_->ChangeValue(ToWindowText(PlanText(plan)));
    column->Add(pages_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));

    // One button: the dialog only tells; Install on the main window is what acts.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    // With the cancel id, the dialog's default handling ends the modal run on this button, on
    // Escape and on the close box. As the default button it also takes Enter.
    auto* close = new wxButton(this, wxID_CANCEL, "Close");
    close->SetDefault();
    buttons->Add(close);
    column->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(10));

    SetSizer(column);
    // The size is set after the sizer and before centring, so CentreOnParent places the final 720
    // by 520 DIP size. The minimum keeps the lists usable when the user shrinks the dialog.
    SetSize(FromDIP(wxSize(720, 520)));
    SetMinSize(FromDIP(wxSize(480, 360)));
    CentreOnParent();
    close->SetFocus();
}

}  // namespace qz::installer
