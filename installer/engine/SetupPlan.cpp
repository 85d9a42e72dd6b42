// The install plan and the check after an install: the setup's objects and records set beside the
// target's, with nothing imported.
#include "SetupPlan.h"

#include <algorithm>
#include <map>
#include <set>

#include "Imports.h"
#include "TargetSession.h"
#include "InstallHistory.h"
#include "InstallJournal.h"
#include "IntegrityRecord.h"
#include "Query.h"
#include "SetupContents.h"
#include "SetupTrust.h"
#include "TargetObjects.h"
#include "TargetPreflight.h"

namespace qz::installer {

namespace {

// The integrity record, the signature, the files and the login, in that order: a bad setup never
// reaches the server.
std::optional<SetupContents> Prepare(const InstallerState& state, const LoginValues& login,
                                     TargetReader& reader, CheckFailure* failure) {
    // Writes the message into *failure when one was given and returns nothing, so that each check
    // below can end Prepare with a single return.
    auto fail = [failure](const std::string& message) -> std::optional<SetupContents> {
        if (failure) failure->message = message;
        return std::nullopt;
    };
    // Only the Failed status stops the plan here; any other status, a folder without a record
    // among them, goes on to the signature check.
    IntegrityCheck check = CheckIntegrityRecord(state.installerFolder);
    if (check.status == IntegrityStatus::Failed) {
        std::string message =
            std::string("The setup folder does not match its integrity record (") +
            kIntegrityRecordFileName + "):";
        // Each problem of the record goes on its own indented line below the heading.
        for (const std::string& problem : check.problems) message += "\n  " + problem;
        return fail(message);
    }
    // The signer is judged against the server named in the login values before any login is made,
    // so a refused setup never opens a session on the target.
    SignerCheck signer = CheckSetupSigner(
        state.installerFolder, ReadLoginValues(login).server, state.extraTrustedKeys,
        state.trustFolders ? *state.trustFolders : DefaultTrustFolders());
    if (!signer.allowed) return fail(signer.refusal);
    std::string error;
    std::optional<SetupContents> contents =
        ReadSetupContents(state.installerFolder, state.settings, &error);
    if (!contents) return fail("The setup cannot be read:\n" + error);
    // The login comes last, once the setup is known to be whole and readable; its error text
    // becomes the failure message as it stands.
    if (!reader.LogIn(login, &error)) return fail(error);
    return contents;
}

// Reads what the target holds of every object of the setup in a few calls, before the objects are
// looked at one by one.
void ReadObjectsAhead(TargetReader& reader, const SetupContents& contents) {
    // One pair of item type and name per object, in file order, with objects of item type 0
    // included.
    std::vector<std::pair<uint32_t, std::string>> objects;
    for (const DefinitionFileContents& file : contents.definitionFiles) {
        for (const SetupObject& object : file.objects)
            objects.emplace_back(object.itemType, object.name);
    }
    reader.ReadAhead(objects);
}

// The name the target writes where its definitions name it.
std::string OwnName(TargetReader& reader) {
    // Both the target's export and the setup's definition go through ComparableDefinition with
    // this name, so the two sides are compared in the same form.
    return reader.server();
}

// Count and word, e.g. Plural(1, "record", "records") gives "1 record" and Plural(0, ...) gives "0
// records".
std::string Plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A new object is always created, whatever the options. Any other state needs API_IMPORT_REPLACE
// or it is refused. With it, anything but a type conflict is replaced, while a conflict is kept
// with the no-action bits, replaced with the replace-type bit, and refused otherwise.
ObjectAction ActionFor(ObjectState state, const InstallerSettings& settings) {
    if (state == ObjectState::New) return ObjectAction::Create;
    uint32_t word = DefinitionOptionWord(settings);
    if (!(word & API_IMPORT_REPLACE)) return ObjectAction::Refuse;
    if (state != ObjectState::ConflictingType) return ObjectAction::Replace;
    // All bits of the no-action mask must be set; this test comes first, so when both conflict
    // options are set the object is kept.
    if ((word & API_IMPORT_CONFLICT_NO_ACTION) == API_IMPORT_CONFLICT_NO_ACTION) {
        return ObjectAction::Keep;
    }
    if (word & API_IMPORT_CONFLICT_REPLACE_TYPE) return ObjectAction::Replace;
    return ObjectAction::Refuse;
}

// A linear search over every definition file for a form object of that exact name.
bool CarriesForm(const SetupContents& contents, const std::string& form) {
    for (const DefinitionFileContents& file : contents.definitionFiles) {
        for (const SetupObject& object : file.objects) {
            if (object.itemType == API_ITEM_FORM && object.name == form) return true;
        }
    }
    return false;
}

std::string ObjectLabel(const std::string& kind, const std::string& name) {
    return kind + " \"" + name + "\"";
}

// Splits on backslashes: "1\7\8" gives "1", "7" and "8"; "" gives no IDs, a trailing backslash
// adds nothing, and a leading or doubled one gives an empty ID.
std::vector<std::string> FieldIds(const std::string& fields) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < fields.size()) {
        size_t end = fields.find('\\', start);
        if (end == std::string::npos) end = fields.size();
        ids.push_back(fields.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

// Lists at most this many differences of one data file; the rest are counted.
constexpr size_t kRecordDifferencesShown = 20;

}  // namespace

// The fallback "" is reached only by a value outside the named states; the same holds for
// ObjectActionWord below.
const char* ObjectStateWord(ObjectState state) {
    switch (state) {
        case ObjectState::New:
            return "new";
        case ObjectState::Identical:
            return "identical";
        case ObjectState::Different:
            return "different";
        case ObjectState::ConflictingType:
            return "conflicting type";
        case ObjectState::NotCompared:
            return "present, not compared";
    }
    return "";
}

const char* ObjectActionWord(ObjectAction action) {
    switch (action) {
        case ObjectAction::Create:
            return "create";
        case ObjectAction::Replace:
            return "replace";
        case ObjectAction::Refuse:
            return "refuse";
        case ObjectAction::Keep:
            return "keep";
    }
    return "";
}

// Only counts above zero are listed, in this fixed order and joined by "; ": keptIds 3 and
// rejected 2 give "3 imported with their own IDs; 2 rejected". All zero gives "".
std::string DataOutcomesText(const DataPlan& data) {
    const std::pair<size_t, const char*> outcomes[] = {
        {data.keptIds, "imported with their own IDs"},
        {data.newIds, "imported with new IDs"},
        {data.rejected, "rejected"},
        {data.replaced, "replace the target's record"},
        {data.updated, "update the target's record"},
    };
    std::string text;
    for (const auto& [count, words] : outcomes) {
        if (count > 0) text += (text.empty() ? "" : "; ") + std::to_string(count) + " " + words;
    }
    return text;
}

// The number of objects whose planned action is Refuse.
size_t SetupPlan::Refused() const {
    return std::count_if(objects.begin(), objects.end(), [](const ObjectPlan& object) {
        return object.action == ObjectAction::Refuse;
    });
}

// Sums the rejected records of all data files, counting files rejected whole because of a refusal.
size_t SetupPlan::Rejected() const {
    size_t rejected = 0;
    for (const DataPlan& file : data) rejected += file.rejected;
    return rejected;
}

// The reader is local, so the session it logs in lasts only for this one plan.
std::optional<SetupPlan> PlanSetup(const InstallerState& state, const LoginValues& login,
                                   CheckFailure* failure) {
    TargetReader reader;
    std::optional<SetupContents> contents = Prepare(state, login, reader, failure);
    if (!contents) return std::nullopt;
    // Preflight refusals stop the plan before any object is read; all of them are reported, one
    // per line, and failure->refused marks the failure as a refusal.
    std::vector<std::string> refusals =
        PreflightRefusals(reader.control(), ReadLoginValues(login).user, reader.server(), state);
    if (!refusals.empty()) {
        if (failure) {
            // The message is rebuilt from the refusals alone, whatever it held before.
            failure->message.clear();
            for (const std::string& refusal : refusals)
                failure->message += (failure->message.empty() ? "" : "\n") + refusal;
            failure->refused = true;
        }
        return std::nullopt;
    }
    const InstallerSettings& settings = state.settings;
    const std::string own = OwnName(reader);

    SetupPlan plan;
    plan.setupFolder = state.installerFolder;
    plan.server = reader.server();
    ReadObjectsAhead(reader, *contents);
    // A setup that cannot be identified is summarised with an empty digest; a history that cannot
    // be read leaves installedBefore empty, without failing the plan.
    std::optional<SetupIdentity> identity = IdentifySetup(state.installerFolder, nullptr);
    SetupSummary summary = SummariseSetup(state.installerFolder, identity ? identity->digest : "");
    std::optional<std::vector<HistoryLine>> history = ReadHistory(reader.control(), nullptr);
    // The last history line matching either the setup's digest or its earlier digest.
    std::optional<HistoryLine> earlier =
        history ? LastInstallOf(*history, summary.digest, summary.earlierDigest) : std::nullopt;
    if (earlier) plan.installedBefore = EarlierInstallText(*earlier);
    for (const DefinitionFileContents& file : contents->definitionFiles) {
        for (const SetupObject& object : file.objects) {
            // The file key, kind and name come from the setup; state and action are set below.
            ObjectPlan entry{file.key, object.kind, object.name};
            // An object of item type 0 is only looked up by name, so it is planned as either not
            // compared or new.
            if (object.itemType == 0) {
                entry.state =
                    reader.HasMapping(object.name) ? ObjectState::NotCompared : ObjectState::New;
            } else {
                std::optional<std::string> type;
                // Only forms have their type read; for other item types type stays empty and the
                // conflict test is skipped.
                if (object.itemType == API_ITEM_FORM) type = reader.FormType(object.name);
                // A form whose type on the target differs from the setup definition's schema type
                // is a conflict, and it is not exported.
                if (type && *type != SchemaTypeOf(object.definition)) {
                    entry.state = ObjectState::ConflictingType;
                } else {
                    std::optional<std::string> exported =
                        reader.ExportObject(object.itemType, object.name);
                    // An object the reader cannot export is planned as new.
                    if (!exported) {
                        entry.state = ObjectState::New;
                    } else {
                        entry.state = ComparableDefinition(*exported, own) ==
                                              ComparableDefinition(object.definition, own)
                                          ? ObjectState::Identical
                                          : ObjectState::Different;
                    }
                }
            }
            entry.action = ActionFor(entry.state, settings);
            plan.objects.push_back(std::move(entry));
        }
    }

    // Each data file's records are sorted into outcomes by how its duplicate option treats IDs
    // already on the target.
    for (const DataFileContents& file : contents->dataFiles) {
        DataPlan entry;
        entry.file = file.path;
        entry.form = file.formName;
        entry.duplicateOption = file.duplicateOption;
        entry.records = file.records.size();
        std::optional<std::set<uint64_t>> ids = reader.RequestIds(file.formName);
        // No ID list is taken as the form being absent; if the setup's definitions carry the form,
        // planning goes on and no ID counts as existing.
        if (!ids && !CarriesForm(*contents, file.formName)) {
            entry.refusal =
                "the target has no form \"" + file.formName + "\" and the setup does not carry it";
            entry.rejected = entry.records;
            plan.data.push_back(std::move(entry));
            continue;
        }
        for (const SetupRecord& record : file.records) {
            std::optional<uint64_t> id = RequestIdNumber(record.requestId);
            // Records whose request ID does not read as a number never count as existing; two
            // setup records with the same existing ID both count.
            if (ids && id && ids->count(*id)) ++entry.existingIds;
        }
        // existingIds is counted once per record, so it never exceeds records and fresh cannot
        // wrap.
        const size_t fresh = entry.records - entry.existingIds;
        // With 10 records, 4 of them on the target: '1' gives 10 new IDs; '2' keeps 6 and rejects
        // 4; '3' keeps 6 and gives 4 new IDs; '4' keeps 6 and replaces 4; '5' keeps 6 and updates
        // 4. Any other option rejects all 10.
        switch (file.duplicateOption) {
            case '1':
                entry.newIds = entry.records;
                break;
            case '2':
                entry.keptIds = fresh;
                entry.rejected = entry.existingIds;
                break;
            case '3':
                entry.keptIds = fresh;
                entry.newIds = entry.existingIds;
                break;
            case '4':
                entry.keptIds = fresh;
                entry.replaced = entry.existingIds;
                break;
            case '5':
                entry.keptIds = fresh;
                entry.updated = entry.existingIds;
                break;
            default:
                entry.refusal = std::string("the duplicate option \"") + file.duplicateOption +
                                "\" is not 1 to 5";
                entry.rejected = entry.records;
        }
        plan.data.push_back(std::move(entry));
    }

    std::string error;
    // The loss of data is worked out only after objects and data are planned, and a failure to
    // read the forms fails the whole plan.
    std::optional<std::vector<ReplacedFormLoss>> losses =
        ReplacedFormLosses(reader.control(), settings, *contents, &error);
    if (!losses) {
        if (failure) failure->message = "The target's forms cannot be read: " + error;
        return std::nullopt;
    }
    plan.losses = std::move(*losses);

    // The filters are listed only when disableFilters is exactly "1".
    if (settings.disableFilters == "1") plan.filtersSwitched = reader.EnabledFilters();
    return plan;
}

// The objects of one file appear under a single heading because PlanSetup appends them file by
// file; a heading is written whenever the file key changes.
std::string PlanText(const SetupPlan& plan) {
    std::string text = "Install plan of " + plan.setupFolder + " on " + plan.server + "\n";
    if (!plan.installedBefore.empty()) {
        text += "This setup was installed on this server before: " + plan.installedBefore + ".\n";
    }
    std::map<ObjectState, size_t> states;
    // Starts empty, so the first object gets a heading unless its file key is itself empty.
    std::string file;
    for (const ObjectPlan& object : plan.objects) {
        if (object.file != file) {
            file = object.file;
            text += file + ":\n";
        }
        ++states[object.state];
        text += "  " + ObjectLabel(object.kind, object.name) + ": " +
                ObjectStateWord(object.state) + ", ";
        switch (object.action) {
            case ObjectAction::Create:
                text += "would be created";
                break;
            case ObjectAction::Replace:
                text += "would be replaced";
                break;
            case ObjectAction::Refuse:
                text += "would be refused";
                break;
            case ObjectAction::Keep:
                text += "would be kept as it is (take no action)";
                break;
        }
        text += "\n";
    }
    // The heading appears only when the setup has data files.
    if (!plan.data.empty()) text += "Data:\n";
    for (const DataPlan& data : plan.data) {
        text += "  " + data.form + " (" + data.file + ", duplicate option " +
                std::string(1, data.duplicateOption) +
                "): " + Plural(data.records, "record", "records");
        // A file rejected whole shows only its record count and the refusal; its ID count and
        // outcomes are left out.
        if (!data.refusal.empty()) {
            text += ", all rejected: " + data.refusal + "\n";
            continue;
        }
        text += ", " + Plural(data.existingIds, "ID", "IDs") + " already on the target";
        const std::string outcomes = DataOutcomesText(data);
        if (!outcomes.empty()) text += "; " + outcomes;
        text += "\n";
    }
    if (!plan.losses.empty()) {
        text +=
            "Data the replaced forms take with them (only the install's backup keeps it; "
            "with --no-backup it is lost):\n";
        for (const ReplacedFormLoss& loss : plan.losses) {
            text += "  form \"" + loss.form + "\": ";
            // A non-empty newType means the form changes type and loses every record; otherwise
            // only the listed fields and their values go.
            if (!loss.newType.empty()) {
                text += "becomes a form of type " + loss.newType + "; its " +
                        Plural(static_cast<size_t>(loss.records), "record is", "records are") +
                        " deleted\n";
                continue;
            }
            text += Plural(loss.fields.size(), "field", "fields") +
                    " deleted with their values in " +
                    Plural(static_cast<size_t>(loss.records), "record", "records") + ":";
            // The first field follows a space and the rest follow ", ", e.g. " 7, 8".
            for (size_t i = 0; i < loss.fields.size(); ++i) {
                text += std::string(i ? ", " : " ") + loss.fields[i];
            }
            text += "\n";
        }
    }
    if (!plan.filtersSwitched.empty()) {
        text += "Filters disabled during the install and enabled again: " +
                std::to_string(plan.filtersSwitched.size()) + "\n";
        for (const std::string& name : plan.filtersSwitched) text += "  " + name + "\n";
    }
    // The record total includes files rejected whole, which Rejected() counts as rejected as well.
    size_t records = 0;
    for (const DataPlan& data : plan.data) records += data.records;
    // operator[] on the map yields 0 for any state no object had.
    text += "Summary: " + std::to_string(states[ObjectState::New]) + " new, " +
            std::to_string(states[ObjectState::Identical]) + " identical, " +
            std::to_string(states[ObjectState::Different]) + " different, " +
            std::to_string(states[ObjectState::ConflictingType]) + " with a conflicting type";
    // "not compared" appears only when some object of item type 0 already existed on the target.
    if (states[ObjectState::NotCompared] > 0) {
        text += ", " + std::to_string(states[ObjectState::NotCompared]) + " not compared";
    }
    text += "; " + Plural(plan.Refused(), "object", "objects") + " refused; " +
            Plural(records, "record", "records") + ", " + std::to_string(plan.Rejected()) +
            " rejected.\n";
    return text;
}

// The JSON is built by hand: every string goes through JsonString, and counts are written as
// decimal numbers.
std::string PlanJson(const SetupPlan& plan) {
    std::string json =
        "{\"setup\":" + JsonString(plan.setupFolder) + ",\"server\":" + JsonString(plan.server);
    // Only when the target's history holds this setup, so that other plans read as before.
    if (!plan.installedBefore.empty())
        json += ",\"installedBefore\":" + JsonString(plan.installedBefore);
    json += ",\"objects\":[";
    for (size_t i = 0; i < plan.objects.size(); ++i) {
        const ObjectPlan& object = plan.objects[i];
        json += std::string(i ? "," : "") + "{\"file\":" + JsonString(object.file) +
                ",\"kind\":" + JsonString(object.kind) + ",\"name\":" + JsonString(object.name) +
                ",\"state\":" + JsonString(ObjectStateWord(object.state)) +
                ",\"action\":" + JsonString(ObjectActionWord(object.action)) + "}";
    }
    json += "],\"data\":[";
    for (size_t i = 0; i < plan.data.size(); ++i) {
        const DataPlan& data = plan.data[i];
        json += std::string(i ? "," : "") + "{\"file\":" + JsonString(data.file) +
                ",\"form\":" + JsonString(data.form) +
                ",\"duplicateOption\":" + std::string(1, data.duplicateOption) +
                ",\"records\":" + std::to_string(data.records) +
                ",\"existingIds\":" + std::to_string(data.existingIds) +
                ",\"keptIds\":" + std::to_string(data.keptIds) +
                ",\"newIds\":" + std::to_string(data.newIds) +
                ",\"rejected\":" + std::to_string(data.rejected) +
                ",\"replaced\":" + std::to_string(data.replaced) +
                ",\"updated\":" + std::to_string(data.updated) +
                ",\"refusal\":" + (data.refusal.empty() ? "null" : JsonString(data.refusal)) + "}";
    }
    json += "],\"filtersSwitched\":[";
    for (size_t i = 0; i < plan.filtersSwitched.size(); ++i) {
        json += std::string(i ? "," : "") + JsonString(plan.filtersSwitched[i]);
    }
    // The totals are the same Refused and Rejected that the text summary uses.
    json += "],\"refused\":" + std::to_string(plan.Refused()) +
            ",\"rejected\":" + std::to_string(plan.Rejected()) + "}\n";
    return json;
}

// Runs the same checks and login as the plan but no preflight; it reports what on the target
// differs from the setup, not what an install would do.
std::optional<SetupVerification> VerifySetup(const InstallerState& state, const LoginValues& login,
                                             CheckFailure* failure) {
    TargetReader reader;
    std::optional<SetupContents> contents = Prepare(state, login, reader, failure);
    if (!contents) return std::nullopt;
    const std::string own = OwnName(reader);

    SetupVerification verification;
    verification.setupFolder = state.installerFolder;
    verification.server = reader.server();
    ReadObjectsAhead(reader, *contents);
    for (const DefinitionFileContents& file : contents->definitionFiles) {
        for (const SetupObject& object : file.objects) {
            ++verification.objectsChecked;
            const std::string label = ObjectLabel(object.kind, object.name);
            // An object of item type 0 is only checked for presence by name.
            if (object.itemType == 0) {
                if (!reader.HasMapping(object.name)) {
                    verification.differences.push_back({file.key, label + ": missing"});
                }
                continue;
            }
            // An object that cannot be exported is reported missing; otherwise both definitions
            // are compared in their comparable form.
            std::optional<std::string> exported = reader.ExportObject(object.itemType, object.name);
            if (!exported) {
                verification.differences.push_back({file.key, label + ": missing"});
            } else if (ComparableDefinition(*exported, own) !=
                       ComparableDefinition(object.definition, own)) {
                verification.differences.push_back(
                    {file.key, label + ": differs from the setup's definition"});
            }
        }
    }

    for (const DataFileContents& file : contents->dataFiles) {
        // The setup's records count as checked even when the target lacks their form.
        verification.recordsChecked += file.records.size();
        std::optional<DataFileContents> target = reader.Records(file.formName);
        // A missing form yields one difference for the whole file, naming how many records are not
        // there.
        if (!target) {
            verification.differences.push_back(
                {file.path, "form \"" + file.formName + "\" is missing: " +
                                Plural(file.records.size(), "record", "records") + " not there"});
            continue;
        }
        std::vector<std::string> found;
        auto report = [&](const std::string& what) { found.push_back(what); };
        // Options 1 and 3 can give records new IDs, so these are matched by their values with
        // field "1" left out, and only the fields the setup's file lists are taken from the
        // target's records.
        if (file.duplicateOption == '1' || file.duplicateOption == '3') {
            // Records may have arrived under new IDs: each must have its own equal record on the
            // target, whatever its ID.
            std::multiset<std::map<std::string, std::string>> available;
            for (const SetupRecord& record : target->records) {
                std::map<std::string, std::string> values =
                    RecordValues(target->fields, record.line);
                std::map<std::string, std::string> listed;
                for (const std::string& field : FieldIds(file.fields)) {
                    if (field != "1" && values.count(field)) listed[field] = values[field];
                }
                // A multiset, so that identical target records are each counted; every match is
                // erased below, so two equal setup records need two equal target records.
                available.insert(listed);
            }
            for (const SetupRecord& record : file.records) {
                std::map<std::string, std::string> values = RecordValues(file.fields, record.line);
                values.erase("1");
                auto match = available.find(values);
                if (match == available.end()) {
                    report("record " + record.requestId + ": no equal record on the target");
                } else {
                    available.erase(match);
                }
            }
        } else {
            // Target records by numeric request ID; IDs that are not numbers are left out, and of
            // two records with one ID the later one is kept.
            std::map<uint64_t, const SetupRecord*> byId;
            for (const SetupRecord& record : target->records) {
                if (std::optional<uint64_t> id = RequestIdNumber(record.requestId)) {
                    byId[*id] = &record;
                }
            }
            for (const SetupRecord& record : file.records) {
                std::optional<uint64_t> id = RequestIdNumber(record.requestId);
                // A setup record whose ID is not a number is always reported missing.
                auto there = id ? byId.find(*id) : byId.end();
                if (there == byId.end()) {
                    report("record " + record.requestId + ": missing");
                    continue;
                }
                // A rejected duplicate keeps the target's own values: only its ID is checked.
                if (file.duplicateOption == '2') continue;
                std::map<std::string, std::string> theirs =
                    RecordValues(target->fields, there->second->line);
                // Every field of the setup's record must exist on the target's form and hold the
                // same text.
                for (const auto& [field, value] : RecordValues(file.fields, record.line)) {
                    auto other = theirs.find(field);
                    if (other == theirs.end()) {
                        report("record " + record.requestId + ": field " + field +
                               " is not on the target's form");
                    } else if (other->second != value) {
                        report("record " + record.requestId + ": field " + field + " is \"" +
                               other->second + "\" where the setup has \"" + value + "\"");
                    }
                }
            }
        }
        // At most kRecordDifferencesShown differences are listed per file: 25 found give 20 lines
        // and then "and 5 more differences of this file".
        for (size_t i = 0; i < found.size() && i < kRecordDifferencesShown; ++i) {
            verification.differences.push_back({file.path, found[i]});
        }
        if (found.size() > kRecordDifferencesShown) {
            verification.differences.push_back(
                {file.path, "and " + std::to_string(found.size() - kRecordDifferencesShown) +
                                " more differences of this file"});
        }
    }
    return verification;
}

std::string VerificationText(const SetupVerification& verification) {
    std::string text = "Verify " + verification.setupFolder + " on " + verification.server + ": " +
                       Plural(verification.objectsChecked, "object", "objects") + " and " +
                       Plural(verification.recordsChecked, "record", "records") + " checked\n";
    // One indented line per difference, prefixed by the file that holds it.
    for (const Difference& difference : verification.differences) {
        text += "  " + difference.file + ": " + difference.what + "\n";
    }
    // "Nothing differs." only when no difference was found; otherwise the count, e.g. "3
    // differences.".
    text += verification.differences.empty()
                ? "Nothing differs.\n"
                : Plural(verification.differences.size(), "difference", "differences") + ".\n";
    return text;
}

// The same fields as VerificationText, with strings passed through JsonString.
std::string VerificationJson(const SetupVerification& verification) {
    std::string json = "{\"setup\":" + JsonString(verification.setupFolder) +
                       ",\"server\":" + JsonString(verification.server) +
                       ",\"objectsChecked\":" + std::to_string(verification.objectsChecked) +
                       ",\"recordsChecked\":" + std::to_string(verification.recordsChecked) +
                       ",\"differences\":[";
    for (size_t i = 0; i < verification.differences.size(); ++i) {
        const Difference& difference = verification.differences[i];
        json += std::string(i ? "," : "") + "{\"file\":" + JsonString(difference.file) +
                ",\"what\":" + JsonString(difference.what) + "}";
    }
    return json + "]}\n";
}

}  // namespace qz::installer
