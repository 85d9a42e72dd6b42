// The install plan (what an install of a setup would change on a target) and the check after an
// install (whether the target holds everything the setup carries). Both only read the target.
#ifndef QZ_INSTALLER_ENGINE_SETUPPLAN_H
#define QZ_INSTALLER_ENGINE_SETUPPLAN_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Backup.h"
#include "InstallerState.h"
#include "InstallPipeline.h"

namespace qz::installer {

// Where an object of the setup stands on the target.
enum class ObjectState {
    New,              // the target has no object of this kind and name
    Identical,        // the target's definition is the setup's
    Different,        // the target's definition differs
    ConflictingType,  // a form of this name with another form type
    NotCompared,      // present, but its kind cannot be exported alone (distributed mappings)
};

// What the install would do with it.
enum class ObjectAction {
    Create,
    Replace,
    Refuse,  // an ERROR entry: replace is off, or a type conflict set to error
    Keep,    // a type conflict set to "Take No Action": a WARNING, the target's form stays
};

struct ObjectPlan {
    std::string file;  // manifest key of its definition file
    std::string kind;  // "schema", "filter", ...
    std::string name;
    ObjectState state = ObjectState::New;
    ObjectAction action = ObjectAction::Create;
};

// One data file: its records and what the duplicate option does with those whose request ID the
// target has already.
struct DataPlan {
    std::string file;  // "data\HD_Ticket_0.qzx"
    std::string form;
    char duplicateOption = 0;
    size_t records = 0;
    size_t existingIds = 0;  // records whose request ID is on the target
    size_t keptIds = 0;      // imported under their own request ID
    size_t newIds = 0;       // imported under a new request ID
    size_t rejected = 0;
    size_t replaced = 0;  // replace the target's record whole
    size_t updated = 0;   // update the target's record with their fields
    std::string refusal;  // why the whole file would fail, or empty
};

struct SetupPlan {
    std::string setupFolder;
    std::string server;
    std::vector<ObjectPlan> objects;  // in install order
    std::vector<DataPlan> data;
    std::vector<ReplacedFormLoss> losses;      // records and values the replaced forms take along
    std::vector<std::string> filtersSwitched;  // disabled during the install, enabled after
    // When the target's history holds an install of this setup (same digest): which; else "".
    std::string installedBefore;

    size_t Refused() const;   // objects refused
    size_t Rejected() const;  // records rejected
};

// A setup that cannot be planned or checked: it does not match its integrity record, a file cannot
// be read, or the login failed. The message says which.
struct CheckFailure {
    std::string message;
    // The target would refuse the install (PreflightRefusals): one reason per line of message.
    bool refused = false;
};

// Reads the setup (checking its integrity record first), logs in read-only and compares.
// state.installerFolder is the setup folder, state.settings its manifest.
std::optional<SetupPlan> PlanSetup(const InstallerState& state, const LoginValues& login,
                                   CheckFailure* failure);

std::string PlanText(const SetupPlan& plan);
std::string PlanJson(const SetupPlan& plan);

// One thing the target lacks or holds otherwise than the setup.
struct Difference {
    std::string file;  // manifest key of a definition file, or a data file's path
    std::string what;  // "filter \"HD:Ticket-Audit\": missing", ...
};

struct SetupVerification {
    std::string setupFolder;
    std::string server;
    size_t objectsChecked = 0;
    size_t recordsChecked = 0;
    std::vector<Difference> differences;
};

// Compares the target with the setup after an install: every object present and equal, every
// record present and equal as its file's duplicate option means it.
std::optional<SetupVerification> VerifySetup(const InstallerState& state, const LoginValues& login,
                                             CheckFailure* failure);

std::string VerificationText(const SetupVerification& verification);
std::string VerificationJson(const SetupVerification& verification);

// The words the texts and the JSON use.
const char* ObjectStateWord(ObjectState state);
const char* ObjectActionWord(ObjectAction action);
// What happens to a data file's records, "120 imported with their own IDs; 30 rejected"; "" when
// nothing is imported.
std::string DataOutcomesText(const DataPlan& data);

}  // namespace qz::installer

#endif
