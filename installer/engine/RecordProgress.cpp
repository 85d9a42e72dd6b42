#include "RecordProgress.h"

#include <exception>
#include <utility>

#include "ProgressText.h"

namespace qz::installer {

ReportedRecords::ReportedRecords(ApiControl& control, RecordProgressView* view, std::string form)
    : control_(control), view_(view), form_(std::move(form)) {
    started_ = std::chrono::steady_clock::now();
    if (!view_) return;
    // A record the library cannot keep a function for is imported all the same, only unseen:
    // the count is shown, not needed.
    ApiStatusList status{};
    set_ = ApiSetProgress(&control_, &ReportedRecords::Report, this, &status) == 0;
    ApiFreeStatusList(&status, 0);
    if (!set_) {
        view_ = nullptr;
        return;
    }
    // Reading a large file comes before its first count: the form is named at once.
    Report(this, 0, 0);
}

ReportedRecords::~ReportedRecords() {
    End(false);
}

void ReportedRecords::Finish() {
    End(true);
}

void ReportedRecords::Report(void* context, uint64_t done, uint64_t total) {
    auto* self = static_cast<ReportedRecords*>(context);
    if (!self->view_) return;
    if (done != 0 || total != 0) {
        self->counted_ = true;
        self->done_ = done;
        self->total_ = total;
    }
    // Nothing may be thrown through the client library: a view that fails is shown no more, and
    // the import goes on.
    try {
        self->view_->ShowProgress(self->form_, done, total);
    } catch (...) {
        self->view_ = nullptr;
    }
}

void ReportedRecords::End(bool reachedEnd) {
    if (ended_) return;
    ended_ = true;
    // The record's setting goes first: the record may be reused or released after this scope.
    if (set_) {
        ApiStatusList status{};
        ApiSetProgress(&control_, nullptr, nullptr, &status);
        ApiFreeStatusList(&status, 0);
    }
    if (!view_) return;
    std::string summary;
    if (reachedEnd && counted_ && done_ == total_) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        summary = qz::RecordsDoneText(form_, done_, seconds);
    }
    try {
        view_->EndProgress(summary);
    } catch (...) {
        // Reached from a destructor as well: the summary is lost, the run is not.
    }
}

}  // namespace qz::installer
