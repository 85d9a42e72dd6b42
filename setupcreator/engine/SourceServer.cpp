// The creator's work on the source server outside the builders: logging in, and listing the
// packing lists, the applications and a packing list's forms with records to choose from.
#include "SourceServer.h"

#include <cstdlib>

#include "Fields.h"
#include "Query.h"

namespace qz {

namespace {

// Named forms that ListDataForms adds after the packing list's own forms whenever they hold
// records and are not in the list already.
constexpr const char* kGroupForm = "Group";
constexpr const char* kCurrencyForm = "QZ System Currency Codes";

// A "Last Modified" cell: an integer directly, a text as a decimal number; anything else has no
// time.
std::optional<long long> TimeValue(const ApiQueryResult& result, std::size_t row,
                                   std::size_t column) {
    // A row past the result's rows, or a column past that row's values, gives no time instead of
    // reading out of range.
    if (row >= result.numItems || column >= result.valueListList[row].numItems) return {};
    const ApiValue& value = result.valueListList[row].valueList[column];
    switch (value.dataType) {
        case API_VALUE_INTEGER:
            return value.u.intVal;
        case API_VALUE_ULONG:
            return value.u.ulongVal;
        case API_VALUE_CHAR:
            if (value.u.charVal == nullptr) return {};
            // strtoll reads leading digits only, so "42x" gives 42 and a text without digits gives
            // 0, which is a time and not "no time".
            return std::strtoll(value.u.charVal, nullptr, 10);
        default:
            return {};
    }
}

// The statement must select name, label, description and the time in that order; each result row
// becomes one ContainerRow in the query's order. RunQuery's outcome is not checked, so the list
// holds whatever rows the result has.
std::vector<ContainerRow> ContainerRows(const ApiControl& control, const std::string& statement) {
    QueryResult result;
    RunQuery(control, statement, result);
    std::vector<ContainerRow> rows;
    for (std::size_t row = 0; row < result.RowCount(); ++row) {
        rows.push_back({ValueText(result, row, 0), ValueText(result, row, 1),
                        ValueText(result, row, 2), TimeValue(*result, row, 3)});
    }
    return rows;
}

// The records of the form that an id query finds; 0 when it finds none.
std::size_t CountRecords(const ApiControl& control, const std::string& idStatement) {
    QueryResult id;
    RunQuery(control, idStatement, id);
    // Only the first row's first value, the schema id, is used, and it is passed as text to
    // CountFormRecords.
    if (id.RowCount() == 0) return 0;
    return CountFormRecords(control, ValueText(id, 0, 0));
}

}  // namespace

bool InitialiseClient(SourceConnection& connection) {
    // Any result up to 1 counts as initialised; the messages are released whatever the result.
    const bool initialised = ApiInitialize(&connection.control, &connection.status) <= 1;
    connection.ReleaseStatus();
    return initialised;
}

LoginOutcome LogIn(SourceConnection& connection, const SourceLogin& login) {
    ApiControl& control = connection.control;
    control.cacheId = 0;
    CopyField(control.user, login.user);
    CopyField(control.password, login.password);
    CopyField(control.language, "");
    CopyField(control.server, login.server);
    // A port text without leading digits, or a port of 0, leaves the control's port as it was;
    // ApiSetServerPort's own result is not checked, so the probe query alone decides the login.
    const std::int32_t port = PortNumber(login.port);
    if (port > 0) ApiSetServerPort(&control, control.server, port, 0, &connection.status);

    QueryResult probe;
    QueryOutcome outcome = RunQuery(control, "SELECT schemaId FROM qzschema", probe);
    LoginOutcome result;
    // Success rests only on the probe returning a row, not on the query's status, and the server
    // messages are kept only for a failed login.
    result.ok = probe.RowCount() > 0;
    if (!result.ok) result.messages = outcome.messages;
    return result;
}

std::vector<ContainerRow> ListPackingLists(const ApiControl& control) {
    return ContainerRows(control,
                         "SELECT name, label, description, timestamp FROM qzcontainer WHERE "
                         "containerType = 3 ORDER BY name");
}

std::optional<std::vector<ContainerRow>> ListApplications(const ApiControl& control) {
    QueryResult probe;
    RunQuery(control, "SELECT schemaId FROM qzschema WHERE name = 'QZ System Application State'",
             probe);
    std::string table;
    // A server without the form and a schema id that FormTableName cannot turn into a table both
    // give no list at all.
    if (probe.RowCount() == 0 || !FormTableName(ValueText(probe, 0, 0), table)) return {};
    // Only containers whose name appears in column C2200 of the state form's table are listed.
    return ContainerRows(
        control, "SELECT a.name, a.label, a.description, a.timestamp FROM qzcontainer a, " + table +
                     " b WHERE a.containerType = 2 AND a.name = b.C2200 ORDER BY a.name");
}

std::vector<DataForm> ListDataForms(const ApiControl& control, const std::string& packingList) {
    // The container read works on a copy of the record; its messages are never shown.
    ApiControl copy = control;
    ServerConnection read;
    int32_t formReferences = API_REF_FORM;
    // A type list of one entry asks the container read for form references only.
    ApiReferenceTypeList types{1, &formReferences};
    ApiReferenceList references{};
    // Neither the result nor the status is checked: a failed read leaves the value-initialised
    // reference list with no items, so the loop below runs no times.
    ApiGetContainer(&copy, packingList.c_str(), &types, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, &references, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &read.status);
    std::vector<DataForm> forms;
    bool groupListed = false;
    bool currencyListed = false;
    for (uint32_t at = 0; at < references.numItems; ++at) {
        const std::string form = references.referenceList[at].objectName;
        // The schemaType filter leaves out forms of other types; they count as 0 records and are
        // skipped.
        const std::size_t records = CountRecords(
            control, "SELECT schemaId FROM qzschema WHERE name = " + SqlStringLiteral(form) +
                         " AND schemaType = 1");
        if (records == 0) continue;
        forms.push_back({form, records});
        // The flags keep the two extra forms from being added a second time below.
        if (form == kGroupForm) groupListed = true;
        if (form == kCurrencyForm) currencyListed = true;
    }
    // Each form name was copied into a string in the loop, so the list can be freed before the
    // extras are queried.
    ApiFreeReferenceList(&references);
    for (const char* extra : {kGroupForm, kCurrencyForm}) {
        if (extra == kGroupForm ? groupListed : currencyListed) continue;
        // Unlike the referenced forms, the extra forms are looked up by name alone, without the
        // schemaType filter.
        const std::size_t records = CountRecords(
            control, "SELECT schemaId FROM qzschema WHERE name = " + SqlStringLiteral(extra));
        if (records > 0) forms.push_back({extra, records});
    }
    return forms;
}

}  // namespace qz
