// How far the records of one long server call are: what shows it (a window, the command line),
// and the relay that feeds it from the client API's progress function for the length of one call.
#ifndef QZ_INSTALLER_ENGINE_RECORDPROGRESS_H
#define QZ_INSTALLER_ENGINE_RECORDPROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

#include "qzapi.h"

namespace qz::installer {

class RecordProgressView {
  public:
    virtual ~RecordProgressView() = default;

    // done of total records of `form`: once with 0 of 0 as the call starts, before anything is
    // counted, then every few thousand records and once at the end with done == total. It runs
    // inside the server call, on this thread: it may let window messages run, but nothing it lets
    // run may start another server call on the same target.
    virtual void ShowProgress(const std::string& form, uint64_t done, uint64_t total) = 0;
    // The call is over. `summary` is the line that stays ("HD:Ticket: 1,000,400 records in 4.0 s
    // (247,358/s)") when every record went through, stored or refused; empty when the call
    // stopped before its end (its messages say why) or had no records.
    virtual void EndProgress(const std::string& summary) = 0;
};

// Sets the control record's progress function for as long as it lives, relays the reports to
// the view, and ends them with the summary: after the call, Finish; otherwise at the end of the
// scope, as a call that did not reach its end. A null view relays nothing.
class ReportedRecords {
  public:
    ReportedRecords(ApiControl& control, RecordProgressView* view, std::string form);
    ~ReportedRecords();
    ReportedRecords(const ReportedRecords&) = delete;
    ReportedRecords& operator=(const ReportedRecords&) = delete;

    // The call returned: the view gets its summary.
    void Finish();

  private:
    static void Report(void* context, uint64_t done, uint64_t total);
    void End(bool reachedEnd);

    ApiControl& control_;
    RecordProgressView* view_;
    std::string form_;
    std::chrono::steady_clock::time_point started_;
    uint64_t done_ = 0, total_ = 0;
    bool counted_ = false, ended_ = false, set_ = false;
};

}  // namespace qz::installer

#endif
