// How far the records of a data file are, on standard error as qzsetup shows it: on a terminal one
// live line per file and the line that stays when it is through; elsewhere that line and one every
// ten seconds.
#ifndef QZ_TOOLS_QZSETUP_RECORDLINES_H
#define QZ_TOOLS_QZSETUP_RECORDLINES_H

#include <cstdint>
#include <string>

#include "ProgressLine.h"
#include "RecordProgress.h"

namespace qz::qzsetup {

class RecordLines : public qz::installer::RecordProgressView {
  public:
    explicit RecordLines(qz::tools::ProgressOutput output = qz::tools::StandardError());

    // The installer engine's reports: the line ends with the engine's summary.
    void ShowProgress(const std::string& form, uint64_t done, uint64_t total) override;
    void EndProgress(const std::string& summary) override;

    // The creator engine's reports, which carry no end of their own: the line ends when the count
    // reaches its total.
    void ShowExportProgress(const std::string& form, uint64_t done, uint64_t total);
    // A message is about to be printed: a live line is taken away first.
    void Interrupt();

  private:
    void Show(const std::string& form, uint64_t done, uint64_t total);

    qz::tools::ProgressLine line_;
    std::string form_;
    bool running_ = false;
};

}  // namespace qz::qzsetup

#endif
