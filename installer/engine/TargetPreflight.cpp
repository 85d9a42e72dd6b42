// The checks before an install's first change.
#include "TargetPreflight.h"

#include <optional>
#include <set>

#include "Backup.h"
#include "Manifest.h"
#include "Query.h"
#include "SetupContents.h"
#include "SetupPaths.h"

namespace qz::installer {

namespace {

// Every refusal sentence ends with this text, so the plan and the install give the same words for
// the same cause.
const char* const kRefused = "the install would be refused.";

// Whether the login may change definitions and filters; nothing, with *error, when the server
// cannot say.
std::optional<bool> MayChangeDefinitions(const ApiControl& target, std::string* error) {
    // The call takes a non-const pointer, so it works on a local copy of the control record and a
    // fresh status list rather than the caller's.
    ApiControl control = target;
    ApiStatusList status{};
    int32_t administrator = 0;
    int32_t result = ApiGetLoginRights(&control, &administrator, &status);
    std::optional<bool> answer;
    // The rights count as read only when the result is below API_MESSAGE_ERROR and the list holds
    // no failure entry. Otherwise the answer stays empty and *error gets the server's text without
    // its trailing line breaks.
    if (result < API_MESSAGE_ERROR && !qz::StatusHasFailure(status)) {
        answer = administrator != 0;
    } else {
        *error = qz::StatusText(status);
        while (!error->empty() && error->back() == '\n') error->pop_back();
    }
    // Freed on both paths, after any text has been taken from it.
    ApiFreeStatusList(&status, 0);
    return answer;
}

}  // namespace

std::vector<std::string> PreflightRefusals(const ApiControl& target, const std::string& user,
                                           const std::string& server, const InstallerState& state) {
    std::vector<std::string> refusals;
    std::string error;
    std::optional<bool> administrator = MayChangeDefinitions(target, &error);
    // Rights that cannot be read are refused but do not stop the checks below. Only a definite
    // non-administrator returns at once.
    if (!administrator) {
        refusals.push_back("The rights of " + user + " on " + server + " cannot be read (" + error +
                           "): " + kRefused);
    } else if (!*administrator) {
        // Nothing else matters then: every step would fail on the first change.
        refusals.push_back(user + " is not an administrator of " + server + ": " + kRefused);
        return refusals;
    }

    const InstallerSettings& settings = state.settings;
    const std::string& folder = state.installerFolder;
    // The definitions alone: the data files' records are not needed to know their forms.
    InstallerSettings definitionsOnly = settings;
    // With the data-file entries cleared, ImportedContents reads only definition files. The forms
    // they carry are all the data-file check below needs.
    definitionsOnly.dataFiles.clear();
    definitionsOnly.dataFileGroup.clear();
    definitionsOnly.dataFileCurrency.clear();
    SetupContents contents = ImportedContents(folder, definitionsOnly);
    std::set<std::string> carriedForms;
    bool carriesContainer = false;
    const bool application = settings.setupType == qz::kApplicationSetup;
    // An application setup names its container in APPLICATION, any other in PACKINGLIST. An empty
    // name leaves containerPath empty.
    const std::string& containerFile = application ? settings.application : settings.packingList;
    const std::string containerPath =
        containerFile.empty() ? std::string() : ManifestText(folder, containerFile);
    for (const DefinitionFileContents& file : contents.definitionFiles) {
        for (const SetupObject& object : file.objects) {
            if (object.itemType == API_ITEM_FORM) carriedForms.insert(object.name);
            // A container counts only when it lies in the very file the setup names. One found in
            // any other definition file leaves carriesContainer false.
            if (object.itemType == API_ITEM_CONTAINER && file.path == containerPath)
                carriesContainer = true;
        }
    }
    if (settings.setupType == qz::kApplicationSetup ||
        settings.setupType == qz::kPackingListSetup) {
        const char* kind = application ? "application" : "packing list";
        if (containerPath.empty()) {
            refusals.push_back(std::string("The setup names no ") + kind + " file (" +
                               (application ? "APPLICATION" : "PACKINGLIST") + "): " + kRefused);
        } else if (!carriesContainer) {
            refusals.push_back("The setup's " + std::string(kind) + " file " + containerPath +
                               " holds no " + kind + ": " + kRefused);
        }
    }

    std::vector<std::string> references;
    // Only packing-list setups have data files checked. The group and currency files go in front
    // of the listed data files, and any of them left empty is skipped below.
    if (settings.setupType == qz::kPackingListSetup) {
        references = settings.dataFiles;
        references.insert(references.begin(), {settings.dataFileGroup, settings.dataFileCurrency});
    }
    std::set<std::string> targetForms;
    bool formsRead = false;
    for (const std::string& reference : references) {
        qz::DataReference parts;
        // A reference that cannot be split, or whose form the setup carries itself, needs nothing
        // from the target.
        if (reference.empty() || !qz::SplitDataReference(ManifestText(folder, reference), parts) ||
            carriedForms.count(parts.formName)) {
            continue;
        }
        // The target's forms are queried at most once, and only if some reference needs them. A
        // setup that carries every form it loads makes no query.
        if (!formsRead) {
            qz::QueryResult forms;
            qz::RunQuery(target, "SELECT name FROM qzschema", forms);
            for (size_t row = 0; row < forms.RowCount(); ++row)
                targetForms.insert(qz::ValueText(forms, row, 0));
            formsRead = true;
        }
        // One refusal per reference whose form is missing, so two data files for the same absent
        // form give two sentences.
        if (!targetForms.count(parts.formName)) {
            refusals.push_back("The data file " + parts.filePath + " is for the form \"" +
                               parts.formName + "\", which " + server +
                               " does not have and the setup does not carry: " + kRefused);
        }
    }
    return refusals;
}

}  // namespace qz::installer
