// The Install command: login, filters off, the setup's imports in their fixed order, filters on.
#include <vector>

#include "Backup.h"
#include "InstallSteps.h"
#include "SetupContents.h"
#include "Query.h"
#include "SetupIntegrity.h"

namespace qz::installer {

namespace {

const char* const kLoginProbe = "SELECT schemaId FROM qzschema";
const char* const kEnabledFilters = "SELECT name FROM filter WHERE enable = 1";

void ShowStatus(InstallerWindow& window, const std::string& text) {
    window.SetStatusText(text);
    window.PumpMessages();
}

// Back to the login page with the buttons enabled, ready for another attempt.
InstallOutcome Stop(InstallerWindow& window, const std::string& message) {
    window.SetCursor(InstallerCursor::Arrow);
    window.ShowMessageBox(message, MessageIcon::None);
    window.EnableButton(InstallerButton::About, true);
    window.EnableButton(InstallerButton::ExitSetup, true);
    window.EnableButton(InstallerButton::Install, true);
    window.ShowPicture(InstallerPicture::Busy, true);
    window.ShowPicture(InstallerPicture::Complete, false);
    window.ShowPage(InstallerPage::Login);
    return InstallOutcome::Stopped;
}

// The message text of every entry, one box each, with the arrow cursor.
void ShowEachEntry(InstallerWindow& window, const ApiStatusList& status) {
    for (uint32_t i = 0; i < status.numItems; ++i) {
        window.SetCursor(InstallerCursor::Arrow);
        const char* text = status.statusList[i].messageText;
        window.ShowMessageBox(text ? text : "", MessageIcon::None);
    }
}

void SetFilterEnabled(TargetConnection& target, const std::string& name, uint32_t enable) {
    // Filter names are object names: the server holds at most 255 characters of one.
    std::string objectName = name.substr(0, API_MAX_NAME - 1);
    ApiSetFilter(&target.control, objectName.c_str(), nullptr, nullptr, nullptr, nullptr, &enable,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &target.status);
}

enum class StepKind { Definition, Data };

struct PackingListStep {
    const char* key;
    std::string InstallerSettings::*value;
    std::string InstallerSettings::*alsoNeeds;  // a second value that must be set, or nullptr
    const char* status;
    StepKind kind;
};

// Group form, its data and the group form again (its definition may refer to its own records),
// the currency form and its data, then the other definitions. The DATAFILE lines follow.
const PackingListStep kPackingListSteps[] = {
    {"FORMSGROUP", &InstallerSettings::formsGroup, nullptr, "Importing Group form.....",
     StepKind::Definition},
    {"DATAFILEGROUP", &InstallerSettings::dataFileGroup, nullptr, "Importing Group form data.....",
     StepKind::Data},
    {"FORMSGROUP", &InstallerSettings::formsGroup, &InstallerSettings::dataFileGroup,
     "Updating Group form.....", StepKind::Definition},
    {"FORMSCURRENCY", &InstallerSettings::formsCurrency, nullptr, "Importing Currency form.....",
     StepKind::Definition},
    {"DATAFILECURRENCY", &InstallerSettings::dataFileCurrency, nullptr,
     "Importing QZ System Currency Codes form data.....", StepKind::Data},
    {"FORMSREGULAR", &InstallerSettings::formsRegular, nullptr, "Importing Regular forms.....",
     StepKind::Definition},
    {"FORMSJOIN", &InstallerSettings::formsJoin, nullptr, "Importing Join forms.....",
     StepKind::Definition},
    {"FORMSOTHER", &InstallerSettings::formsOther, nullptr, "Importing other forms.....",
     StepKind::Definition},
    {"ACTIVELINKS", &InstallerSettings::activeLinks, nullptr, "Importing Active Links.....",
     StepKind::Definition},
    {"FILTERS", &InstallerSettings::filters, nullptr, "Importing Filters.....",
     StepKind::Definition},
    {"ESCALATIONS", &InstallerSettings::escalations, nullptr, "Importing Escalations.....",
     StepKind::Definition},
    {"CONTAINERS", &InstallerSettings::containers, nullptr, "Importing Containers.....",
     StepKind::Definition},
    {"MENUS", &InstallerSettings::menus, nullptr, "Importing Menus.....", StepKind::Definition},
    {"PACKINGLIST", &InstallerSettings::packingList, nullptr, "Importing Packing List.....",
     StepKind::Definition},
};

const char* const kPreparingData = "Preparing to import data....";

}  // namespace

int InstallPackingList(InstallRun& run) {
    InstallerWindow& window = run.window;
    const InstallerSettings& settings = run.state.settings;
    window.SetCursor(InstallerCursor::Wait);
    for (const PackingListStep& step : kPackingListSteps) {
        if ((settings.*step.value).empty()) continue;
        if (step.alsoNeeds && (settings.*step.alsoNeeds).empty()) continue;
        ShowStatus(window, step.status);
        if (step.kind == StepKind::Definition) {
            ImportDefinitionFile(run, step.key, settings.*step.value);
        } else {
            ImportDataFile(run, step.key, settings.*step.value);
        }
    }
    if (!settings.dataFiles.empty()) {
        ShowStatus(window, kPreparingData);
        for (const std::string& reference : settings.dataFiles) {
            ShowStatus(window, kPreparingData);
            ImportDataFile(run, "DATAFILE", reference);
        }
    }
    return 1;
}

int InstallApplication(InstallRun& run) {
    ShowStatus(run.window, "Installing application.....");
    return ImportDefinitionFile(run, "APPLICATION", run.state.settings.application);
}

InstallOutcome Install(InstallerState& state, const LoginValues& fields, InstallerWindow& window) {
    TargetConnection& target = state.target;
    const InstallerSettings& settings = state.settings;

    window.SetCursor(InstallerCursor::Wait);
    window.EnableButton(InstallerButton::About, false);
    window.EnableButton(InstallerButton::ExitSetup, false);
    window.EnableButton(InstallerButton::Install, false);
    window.ShowPicture(InstallerPicture::Busy, true);
    window.ShowPicture(InstallerPicture::Complete, false);
    window.ShowPage(InstallerPage::Messages);

    std::string refusal;
    if (!CheckSetupFiles(state, window, &refusal)) return Stop(window, refusal);

    ShowStatus(window, "Attempting to login to Mendara.....");
    TargetLogin login = ReadLoginValues(fields);
    // The control record holds 30 characters of a password; a longer one would log in as
    // someone else's password, so it is refused before anything reaches a server.
    if (login.password.size() > API_MAX_ACCESS - 1) {
        return Stop(window,
                    "The password is longer than 30 characters, which the QZ System does not "
                    "accept. Check the password and try again.");
    }
    ApiFreeStatusList(&target.status, 0);
    ShowStatus(window, "Attempting to Login to Mendara.....");

    int32_t initialized = ApiInitialize(&target.control, &target.status);
    if (initialized >= 2) return Stop(window, "Could not initialize the QZ System.");
    if (target.status.numItems > 0) {
        ShowEachEntry(window, target.status);
        return Stop(window, "Could not initialize the QZ System.");
    }

    FillControl(target.control, login);
    if (login.port > 0) {
        ApiSetServerPort(&target.control, target.control.server, login.port, 0, &target.status);
        if (target.status.numItems > 0) {
            ShowEachEntry(window, target.status);
            return Stop(window, "Could not set the server port.");
        }
    }

    {
        qz::QueryResult probe;
        qz::RunQuery(target.control, kLoginProbe, probe);
        if (probe.RowCount() == 0) return Stop(window, "Unable to login to the server.");
    }

    state.runName = RunFolderName();
    state.backupFolder.clear();
    state.rejectedFolder.clear();
    if (state.takeBackup) {
        std::string error;
        std::optional<std::string> folder =
            TakeBackup(target.control, state, ImportedContents(state.installerFolder, settings),
                       state.runName, &error);
        if (!folder) {
            return Stop(window,
                        "The backup of the target could not be taken, so nothing was "
                        "installed: " +
                            error);
        }
        state.backupFolder = *folder;
        AppendLogLine(window, "Backup of the target before any change: " + *folder);
    }

    std::vector<std::string> enabledFilters;
    bool switchFilters = settings.disableFilters == "1";
    if (switchFilters) {
        qz::QueryResult filters;
        qz::RunQuery(target.control, kEnabledFilters, filters);
        for (size_t row = 0; row < filters.RowCount(); ++row) {
            enabledFilters.push_back(qz::ValueText(filters, row, 0));
        }
        if (!enabledFilters.empty()) {
            ShowStatus(window, "Disabling Filters.....");
            for (const std::string& name : enabledFilters) SetFilterEnabled(target, name, 0);
        }
    }

    InstallRun run{state, window};
    if (settings.setupType == "APPLICATION") {
        InstallApplication(run);
    } else if (settings.setupType == "PACKINGLIST") {
        InstallPackingList(run);
    } else {
        // A run that imports nothing has not installed the setup.
        AppendLogLine(window, "Nothing was imported: the setup type \"" + settings.setupType +
                                  "\" is neither \"APPLICATION\" nor \"PACKINGLIST\".");
        run.failed = true;
    }

    if (switchFilters && !enabledFilters.empty()) {
        ShowStatus(window, "Enabling Filters.....");
        for (const std::string& name : enabledFilters) SetFilterEnabled(target, name, 1);
    }

    window.ShowPicture(InstallerPicture::Complete, true);
    window.ShowPicture(InstallerPicture::Busy, false);
    window.SetCursor(InstallerCursor::Arrow);
    window.SetStatusText(run.failed ? kSetupFinishedWithErrorsText : kSetupFinishedText);
    window.EnableButton(InstallerButton::About, true);
    window.EnableButton(InstallerButton::ExitSetup, true);
    return run.failed ? InstallOutcome::FinishedWithErrors : InstallOutcome::Finished;
}

}  // namespace qz::installer
