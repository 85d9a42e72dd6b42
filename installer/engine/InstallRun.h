// One Install run and its steps in their fixed order: which step it stands at, which steps an
// earlier run completed, and the journal and lease each step reports to.
#ifndef QZ_INSTALLER_ENGINE_INSTALLRUN_H
#define QZ_INSTALLER_ENGINE_INSTALLRUN_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "InstallerState.h"
#include "InstallerWindow.h"

namespace qz::installer {

class InstallJournal;
class TargetLease;

// One Install run: the state, the window, and whether any step has failed so far; its journal,
// and where it stands in the fixed order of steps.
struct InstallRun {
    InstallerState& state;
    InstallerWindow& window;
    bool failed = false;
    InstallJournal* journal = nullptr;  // every completed step is recorded here when set
    TargetLease* lease = nullptr;       // renewed after every step when set
    std::set<int> doneBefore = {};  // steps an earlier run completed (or that must not run again)
    int stepNumber = 0;             // the number of the last step reached, run or skipped
    bool stopped = false;   // a signal, or a journal that cannot be written, ended the steps
    int lastCompleted = 0;  // the number of the last step that ran to its end, in any run
    std::string lastCompletedDescription = {};
    std::string stepDescription = {};  // the words of the step running now
    // Set by a failed import that must not run twice: it stored records (changedTarget), or
    // whether it did could not be counted (unsettled: its pending record stays in the journal).
    bool stepChangedTarget = false;
    bool stepUnsettled = false;
    int64_t stepRecordsNotStored = 0;  // records of the running step's data file refused
};

// Runs the next step of the fixed order and records it: skipped when an earlier run completed it
// or the run has stopped; otherwise the status text is shown (when given), the import runs, the
// lease is renewed and the step is recorded in the journal. The first signal stops the run here,
// before the step.
void RunAndRecordStep(InstallRun& run, const std::string& description, const char* status,
                      const std::function<void()>& import);

// The fifteen steps of a packing-list setup; always 1.
int InstallPackingList(InstallRun& run);

// The one definition file of an application setup; the result of its import.
int InstallApplication(InstallRun& run);

}  // namespace qz::installer

#endif
