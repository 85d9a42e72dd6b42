// Server comparison for `qzserver diff`: objects are compared as definition text in which every
// server is "this server", records by request ID.
#include "ServerDiff.h"

#include <map>
#include <set>
#include <vector>

namespace qz::qzserver {
namespace {

using qz::rpc::Item;
using qz::rpc::Session;
using qz::rpc::Status;

// Compares two open sessions kind by kind and appends one line per difference to a report.
// DiffServers lists each kind's object names on both servers and reports names found on one side
// only. For every name both servers have, it exports the definition text from each and reports
// unequal texts together with the first line where they differ. It then asks each server for its
// regular forms, and for every form both have, DiffRecords exports the records, keys them by the
// text before the first tab and counts records found on one side only or changed. A listing,
// export or query failure leaves its cause in the shared Status and makes DiffServers return
// false.
struct Kind {
    uint32_t item;
    const char* word;
};
// Only these six kinds are compared, in this order, and word names the kind in each report line.
constexpr Kind kKinds[] = {
    {qz::rpc::kItemForm, "form"},     {qz::rpc::kItemActiveLink, "active link"},
    {qz::rpc::kItemFilter, "filter"}, {qz::rpc::kItemEscalation, "escalation"},
    {qz::rpc::kItemMenu, "menu"},     {qz::rpc::kItemContainer, "container"}};

// Both servers are exported with the same "@" argument, so text taken from two differently named
// servers can compare equal, as the file's heading describes.
bool Export(Session& session, uint32_t kind, const std::string& name, std::string& text,
            Status& status) {
    return session.ExportDefinitionsAs({Item{kind, name}}, "@", text, status);
}

// The first line where two texts differ, for the report.
std::string FirstDifference(const std::string& a, const std::string& b) {
    size_t line = 1, start = 0;
    for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    // A text that ends at start shows as (end), and a line with no newline after it runs to the
    // end of its text because find gives npos. If one text stops partway through a line of the
    // other, both whole lines are shown, e.g. "ab" / "abc".
    auto lineAt = [start](const std::string& text) {
        size_t end = text.find('\n', start);
        return start >= text.size() ? std::string("(end)") : text.substr(start, end - start);
    };
    return "line " + std::to_string(line) + ": \"" + lineAt(a) + "\" / \"" + lineAt(b) + "\"";
}

// Request ID -> record line, from exported records text.
std::map<std::string, std::string> RecordsById(const std::string& text, std::string& fields) {
    // Lines must match these exact prefixes, spaces included. A record's key is its values up to
    // the first tab (all of them if there is none), and a later record with the same key replaces
    // the earlier one. fields keeps the last fields line seen and is left as it was given when
    // there is none.
    std::map<std::string, std::string> records;
    const std::string recordPrefix = "   record         : ";
    const std::string fieldsPrefix = "   fields         : ";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, recordPrefix.size(), recordPrefix) == 0) {
            std::string values = line.substr(recordPrefix.size());
            records[values.substr(0, values.find('\t'))] = values;
        } else if (line.compare(0, fieldsPrefix.size(), fieldsPrefix) == 0) {
            fields = line.substr(fieldsPrefix.size());
        }
        // A last line without a newline is still read: end becomes the text's size and pos then
        // passes it, ending the loop.
        pos = end + 1;
    }
    return records;
}

void DiffRecords(Session& a, Session& b, const std::string& form, std::string& report,
                 Status& status) {
    // A failed export returns with its cause in status and adds no report line; the caller can
    // tell this apart only through status.
    std::string textA, textB, fieldsA, fieldsB;
    if (!a.ExportDefinitions({Item{qz::rpc::kItemRecords, form}}, textA, status) ||
        !b.ExportDefinitions({Item{qz::rpc::kItemRecords, form}}, textB, status)) {
        return;
    }
    auto recordsA = RecordsById(textA, fieldsA);
    auto recordsB = RecordsById(textB, fieldsB);
    // With unequal field lists, one line reports both lists and no record is compared.
    if (fieldsA != fieldsB) {
        report += "records of form \"" + form + "\": fields " + fieldsA + " on " + a.ServerName() +
                  ", " + fieldsB + " on " + b.ServerName() + "\n";
        return;
    }
    size_t onlyA = 0, onlyB = 0, differ = 0;
    std::string example;
    // onlyA and differ come from one pass over A's records. example keeps the first differing ID
    // in the map's string order, so "10" comes before "9".
    for (const auto& [id, line] : recordsA) {
        auto other = recordsB.find(id);
        if (other == recordsB.end()) {
            ++onlyA;
        } else if (other->second != line) {
            // differ++ yields zero only the first time, which is the only time example is set.
            if (!differ++) example = id;
        }
    }
    for (const auto& [id, line] : recordsB) onlyB += recordsA.count(id) ? 0 : 1;
    // Equal record sets add nothing to the report.
    if (onlyA + onlyB + differ == 0) return;
    report += "records of form \"" + form + "\": " + std::to_string(onlyA) + " only on " +
              a.ServerName() + ", " + std::to_string(onlyB) + " only on " + b.ServerName() + ", " +
              std::to_string(differ) + " differ" +
              (differ ? " (first: request ID " + example + ")" : "") + "\n";
}

}  // namespace

// Stops at the first listing, export or query failure and returns false, leaving whatever was
// already reported in report.
bool DiffServers(Session& a, Session& b, std::string& report, Status& status) {
    for (const Kind& kind : kKinds) {
        std::vector<std::string> namesA, namesB;
        if (!a.ListObjects(kind.item, namesA, status) ||
            !b.ListObjects(kind.item, namesB, status)) {
            return false;
        }
        // The sets only answer membership. The loops still follow each server's own listing order,
        // and a name listed twice is compared and reported twice.
        std::set<std::string> inB(namesB.begin(), namesB.end());
        std::set<std::string> inA(namesA.begin(), namesA.end());
        for (const std::string& name : namesA) {
            if (!inB.count(name)) {
                report +=
                    std::string(kind.word) + " \"" + name + "\": only on " + a.ServerName() + "\n";
                continue;
            }
            // Only names present on both servers are exported, one object at a time from each
            // side.
            std::string textA, textB;
            if (!Export(a, kind.item, name, textA, status) ||
                !Export(b, kind.item, name, textB, status)) {
                return false;
            }
            if (textA != textB) {
                report += std::string(kind.word) + " \"" + name + "\" differs, " +
                          FirstDifference(textA, textB) + "\n";
            }
        }
        for (const std::string& name : namesB) {
            if (!inA.count(name)) {
                report +=
                    std::string(kind.word) + " \"" + name + "\": only on " + b.ServerName() + "\n";
            }
        }
    }
    // Records of the regular forms that both servers have.
    std::vector<qz::rpc::QueryRow> rowsA, rowsB;
    uint32_t matches = 0;
    // schemaType 1 is the value the ls command shows as regular; only forms of that type have
    // their records compared.
    const char* regular = "SELECT name FROM qzschema WHERE schemaType = 1 ORDER BY name";
    if (!a.QuerySql(regular, 0, rowsA, matches, status) ||
        !b.QuerySql(regular, 0, rowsB, matches, status)) {
        return false;
    }
    // Forms found on one server only were already reported by the form pass, so records are
    // compared only for forms in both lists, in A's name order.
    std::set<std::string> regularB;
    for (const auto& row : rowsB) regularB.insert(row[0].text);
    for (const auto& row : rowsA) {
        if (!regularB.count(row[0].text)) continue;
        DiffRecords(a, b, row[0].text, report, status);
        // DiffRecords returns nothing, so its failures are seen only through status.
        if (status.Failed()) return false;
    }
    return true;
}

}  // namespace qz::qzserver
