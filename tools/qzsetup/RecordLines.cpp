/*
 * Turns the engines' record counts into one ProgressLine. Show begins a fresh line whenever no
 * line is running or the form changes. A line can end in one of three ways: the installer's
 * summary, an export count reaching its total, or an interruption. Each of these clears running_,
 * so the next report begins a new line.
 */
#include "RecordLines.h"

#include <utility>

namespace qz::qzsetup {

RecordLines::RecordLines(qz::tools::ProgressOutput output) : line_(std::move(output)) {}

void RecordLines::Show(const std::string& form, uint64_t done, uint64_t total) {
    if (!running_ || form != form_) {
        form_ = form;
        running_ = true;
        line_.Begin(form);
    }
    // 0 of 0 only names the form: the rate counts from the first real count.
    if (done != 0 || total != 0) line_.Update(done, total);
}

void RecordLines::ShowProgress(const std::string& form, uint64_t done, uint64_t total) {
    Show(form, done, total);
}

void RecordLines::EndProgress(const std::string& summary) {
    // Returns at once when no line is running, so a summary that arrives after Interrupt or after
    // a finished export leaves the line alone.
    if (!running_) return;
    running_ = false;
    if (summary.empty()) {
        line_.Abandon();
    } else {
        line_.EndWith(summary);
    }
}

void RecordLines::ShowExportProgress(const std::string& form, uint64_t done, uint64_t total) {
    Show(form, done, total);
    // A total of 0 never ends the line, so an export that reports 0 of 0 only names its form.
    if (total > 0 && done == total) {
        running_ = false;
        line_.End();
    }
}

void RecordLines::Interrupt() {
    running_ = false;
    line_.Abandon();
}

}  // namespace qz::qzsetup
