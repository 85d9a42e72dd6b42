// The service-desk demo: definitions built as definition text, records generated from a fixed
// seed so that every load gives the same server.
#include "DemoContent.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EscapedText.h"

namespace qz::platform {
namespace {

// ---- definition text helpers ----------------------------------------------------------------

std::string Encode(const std::string& text) {
    // Every name, description, query and text value in the demo goes through this one encoding,
    // both in definitions and in records.
    return EncodeText(text);
}

// Writes a length-prefixed value: the byte count of the encoded text, a backslash, the encoded
// text and a closing backslash. For a name that encoding leaves unchanged, such as HD:Audit, the
// result is 8\HD:Audit\. The count is taken after encoding, so any escapes EncodeText adds are
// counted too.
std::string Counted(const std::string& text) {
    std::string encoded = Encode(text);
    return std::to_string(encoded.size()) + "\\" + encoded + "\\";
}

// One keyword line: indent, keyword padded to 18 characters, ": ", value.
std::string Line(int indent, const std::string& key, const std::string& value) {
    // The indent spaces come first and count toward the 18-character column, so indent 3 leaves 15
    // characters for the key and indent 6 leaves 12.
    std::string line(static_cast<size_t>(indent), ' ');
    line += key;
    // resize pads a short line with spaces but also cuts a long one, so an indent plus key past 18
    // characters would lose the end of the key. "tablefield-server" at indent 0 takes 17
    // characters and still fits.
    line.resize(18, ' ');
    return line + ": " + value + "\n";
}
// Object-level lines sit at indent 3, the same as the "   field {" and "   action {" block
// openers.
std::string Top(const std::string& key, const std::string& value) {
    return Line(3, key, value);
}
// Lines inside a field or action block use indent 6.
std::string Inner(const std::string& key, const std::string& value) {
    return Line(6, key, value);
}

// ---- forms ------------------------------------------------------------------------------------

struct Field {
    // Ids are per form: the same constant names different fields on different forms, as kNote and
    // kCity do below.
    int64_t id;
    std::string name;
    // Written as the plain number; the forms here use 2, 3, 4, 6, 7, 31 and 34.
    int datatype;
    // Lines already built with Inner or Line and appended verbatim; an empty string adds nothing.
    std::string extra;  // further lines of the field block
};

// Built fresh on each call so With can append to its own copy. Ids 1 to 8 are the ones every
// records block fills first.
std::vector<Field> CoreFields() {
    return {{1, "Request ID", 4, Inner("max-length", "15")},
            {2, "Submitter", 4, Inner("max-length", "254")},
            {3, "Create Date", 7, ""},
            {4, "Assigned To", 4, Inner("max-length", "254")},
            {5, "Last Modified By", 4, Inner("max-length", "254")},
            {6, "Modified Date", 7, ""},
            {7, "Status", 6, Inner("enum-values", "New;Assigned;In Progress;Closed")},
            {8, "Short Description", 4, Inner("max-length", "254")}};
}

// Assembles one schema block. The name, schema-type and description lines come first, then the
// caller's extra property lines verbatim, then one field block per entry in the given order.
std::string FormText(const std::string& name, int type, const std::string& description,
                     const std::string& moreProperties, const std::vector<Field>& fields) {
    std::string text = "begin schema\n";
    text += Top("name", Encode(name));
    text += Top("schema-type", std::to_string(type));
    text += Top("description", Encode(description));
    text += moreProperties;
    for (const Field& field : fields) {
        text += "   field {\n";
        text += Inner("id", std::to_string(field.id));
        text += Inner("name", Encode(field.name));
        text += Inner("datatype", std::to_string(field.datatype));
        // Ids 1 to 8 other than 4 get option 1. Id 4 and every id above 8 (all the 5368709xx
        // fields) get option 2.
        text += Inner("option", field.id <= 8 && field.id != 4 ? "1" : "2");
        text += field.extra;
        text += "   }\n";
    }
    return text + "end\n";
}

// Consecutive ids from 536870913. Several appear again as bare numbers inside query and SQL text
// below: 536870913 for kCompany, 536870919 for kEffort and 536870922 for kCity. That text must be
// kept in step if these values change.
constexpr int64_t kCompany = 536870913, kCategory = 536870914, kPriority = 536870915,
                  kDetails = 536870916, kRequester = 536870917, kDueDate = 536870918,
                  kEffort = 536870919, kReopened = 536870920, kTicketId = 536870921,
                  kCity = 536870922, kEmail = 536870923, kNote = 536870924;

// Core fields first, then the form's own, so every form built here lists ids 1 to 8 before its
// others.
std::vector<Field> With(std::vector<Field> more) {
    std::vector<Field> fields = CoreFields();
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

// Writes the eight forms in the same order as kDemoForms. The server name enters only through the
// menu, join-member and table-field references, so those references follow whatever server name is
// passed.
std::string Forms(const std::string& server) {
    // Reference to the HD:Categories menu on this server: a leading backslash, then the counted
    // server name and the counted menu name.
    std::string menuRef = "\\" + Counted(server) + Counted("HD:Categories");
    std::string text;
    text += FormText(
        "HD:Ticket", 1, "Service requests and incidents reported to the desk", "",
        With({{kCompany, "Company", 4, Inner("max-length", "254")},
              {kCategory, "Category", 4, Inner("menu", menuRef)},
              {kPriority, "Priority", 6, Inner("enum-values", "Low;Medium;High;Critical")},
              {kDetails, "Details", 4, Inner("help", Encode("What happened,\nstep by step"))},
              {kRequester, "Requester", 4, ""},
              {kDueDate, "Due Date", 7, ""},
              {kEffort, "Effort Hours", 3, ""},
              {kReopened, "Times Reopened", 2, Inner("default", "0")}}));
    text += FormText("HD:Company", 1, "Customers served by the desk", "",
                     With({{kCity, "City", 4, ""}, {kNote, "Contract Note", 4, ""}}));
    text += FormText(
        "HD:Person", 1, "Contacts at the customers", "",
        With({{kCompany, "Company", 4, ""}, {kEmail, "Email", 4, ""}, {kCity, "City", 4, ""}}));
    text += FormText("HD:Category", 1, "Categories of tickets", "",
                     With({{kNote, "Description", 4, ""}}));
    text += FormText(
        "HD:Work Log", 1, "Work done on tickets", "",
        With(
            {{kTicketId, "Ticket ID", 4, ""}, {kNote, "Entry", 4, ""}, {kEffort, "Hours", 3, ""}}));
    text += FormText("HD:Audit", 1, "Changes to tickets, written by workflow", "",
                     With({{kTicketId, "Ticket ID", 4, ""}, {kNote, "Change", 4, ""}}));
    // Join form (type 2) with HD:Ticket as member a and HD:Company as member b. They match the
    // ticket's Company field (536870913) against the company's Short Description (field 8). Its
    // three fields are listed directly, not through With, and each names its source as
    // member:field id.
    text += FormText("HD:Ticket Company", 2, "Tickets joined with their company",
                     Top("member-a", "\\" + Counted(server) + Counted("HD:Ticket")) +
                         Top("member-b", "\\" + Counted(server) + Counted("HD:Company")) +
                         Top("join-criteria", Encode("'HD:Ticket'.536870913 = 'HD:Company'.8")),
                     {{1, "Request ID", 4, Inner("member", "a:1")},
                      {8, "Short Description", 4, Inner("member", "a:8")},
                      {kCity, "City", 4, Inner("member", "b:536870922")}});
    // Display-only form (type 4) whose two fields are listed directly, so it has none of the core
    // fields. The table-field lines use indent 0 and point at HD:Ticket on this server with a
    // query on Status.
    text += FormText(
        "HD:Dashboard", 4, "The desk's overview, display only", "",
        {{kNote, "Open Tickets", 34,
          Line(0, "tablefield-form", Encode("HD:Ticket")) + Line(0, "tablefield-server", server) +
              Line(0, "tablefield-qual", Encode("'Status' < \"Closed\""))},
         {kCity, "Title", 31, ""}});
    return text;
}

// ---- workflow ---------------------------------------------------------------------------------

std::string Assign(int source, const std::vector<std::string>& parts) {
    // Writes the source number and a backslash, then the parts back to back. Each part must carry
    // its own terminator, such as Counted's closing backslash or a literal "2\".
    std::string text = std::to_string(source) + "\\";
    for (const std::string& part : parts) text += part;
    return text;
}
std::string Constant(const std::string& value) {
    return Assign(100, {Counted(value)});
}

// One filter, active link or escalation. Its order number is not stored here; DemoDefinitions
// supplies it when the text is written.
struct Workflow {
    std::string kind;  // "filter", "active link", "escalation"
    std::string name;
    // Written as given; the demo uses 1 and 0.
    int enable;
    std::string form;
    // Unencoded query text; an empty string means no query line is written.
    std::string query;
    std::string actions;  // action blocks
    // Object-level lines such as control-field or interval. They are placed after the form and
    // query lines and before the actions.
    std::string more;     // further object lines
};

// Header lines come in a fixed order (name, enable, order, execute-on, form, then the optional
// query), followed by w.more, then the action blocks and "end".
std::string WorkflowText(const Workflow& w, int order) {
    std::string text = "begin " + w.kind + "\n";
    text += Top("name", Encode(w.name));
    text += Top("enable", std::to_string(w.enable));
    text += Top("order", std::to_string(order));
    // Active links get execute-on 1; filters and escalations both get 6.
    text += Top("execute-on", w.kind == "active link" ? "1" : "6");
    text += Top("form", Encode(w.form));
    if (!w.query.empty()) text += Top("query", Encode(w.query));
    text += w.more;
    return text + w.actions + "end\n";
}

// Wraps lines already indented with Inner in one action block.
std::string Action(const std::string& lines) {
    return "   action {\n" + lines + "   }\n";
}

// Builds all 22 workflow objects for server s: ten filters, ten active links and two escalations.
// DemoDefinitions numbers them and Containers references them in this list's order.
std::vector<Workflow> WorkflowObjects(const std::string& s) {
    // Counted form names shared by the actions that read from HD:Company or push into HD:Audit.
    const std::string company = Counted("HD:Company");
    const std::string audit = Counted("HD:Audit");
    // 600 x characters with a space at each multiple of 50 (0, 50, …, 550), twelve spaces in all.
    // It becomes the long LIKE pattern in HD:Person-LongNote.
    std::string longText(600, 'x');
    for (size_t i = 0; i < longText.size(); i += 50) longText[i] = ' ';
    std::vector<Workflow> all = {
        {"filter", "HD:Ticket-SetDefaults", 1, "HD:Ticket", "'Priority' = $NULL$",
         Action(Inner("set-field", std::to_string(kPriority) + "\\" + Constant("1")) +
                Inner("set-field", std::to_string(kReopened) + "\\" + Constant("0"))),
         ""},
        {"filter", "HD:Ticket-CopyCity", 1, "HD:Ticket", "",
         Action(
             Inner("set-field", std::to_string(kNote) + "\\" +
                                    Assign(102, {Counted(s), company, std::to_string(kCity) + "\\",
                                                 Counted("'Short Description' = $536870913$")}))),
         ""},
        {"filter", "HD:Ticket-Audit", 1, "HD:Ticket", "'Status' != 'DB.Status'",
         Action(Inner("push-field", std::to_string(kTicketId) + "\\" + Counted(s) + audit +
                                        Assign(101, {"1\\"})) +
                Inner("push-field", std::to_string(kNote) + "\\" + Counted(s) + audit +
                                        Constant("Status changed by workflow"))),
         ""},
        {"filter", "HD:Ticket-CountOpen", 1, "HD:Ticket", "",
         Action(
             Inner("set-field",
                   std::to_string(kReopened) + "\\" +
                       Assign(107, {Counted(s), Counted("SELECT COUNT(*) FROM T5 WHERE C7 < 3")}))),
         ""},
        {"filter", "HD:Ticket-CloseStale", 0, "HD:Ticket", "",
         Action(Inner("direct-sql", Counted(s) + Encode("UPDATE T5 SET C7 = 3 WHERE C6 < 0"))), ""},
        {"filter", "HD:Ticket-Notify", 1, "HD:Ticket", "'Priority' >= \"High\"",
         Action(Inner("command", "@" + s + ":" + Encode("/usr/local/bin/notify --ticket $1$"))),
         ""},
        {"filter", "HD:Ticket-Effort", 1, "HD:Ticket", "",
         Action(Inner("set-field", std::to_string(kEffort) + "\\" +
                                       Assign(103, {Counted("@" + s + ":effort-estimate $1$")}))),
         ""},
        {"filter", "HD:WorkLog-Stamp", 1, "HD:Work Log", "",
         Action(Inner("set-field", "5\\" + Assign(101, {"2\\"}))), ""},
        {"filter", "HD:Company-Validate", 0, "HD:Company", "'City' = $NULL$",
         Action(Inner("message", Encode("A company needs a city.\nPlease add one."))), ""},
        {"filter", "HD:Person-LongNote", 0, "HD:Person", "",
         Action(Inner("set-field", std::to_string(kNote) + "\\" +
                                       Assign(102, {Counted(s), company, "8\\",
                                                    Counted("'Short Description' LIKE \"%" +
                                                            longText + "%\"")}))),
         ""},
        {"active link", "HD:Ticket-OpenCompany", 1, "HD:Ticket", "",
         Action(Inner("open-server", s) + Inner("open-schema", Encode("HD:Company")) +
                Inner("open-mode", "1") +
                Inner("open-input", "1\\8\\" + Assign(101, {std::to_string(kCompany) + "\\"})) +
                Inner("open-output",
                      "2\\" + std::to_string(kCompany) + "\\" + Assign(101, {"8\\"}) +
                          std::to_string(kCity) + "\\" +
                          Assign(102, {Counted(s), company, std::to_string(kCity) + "\\",
                                       Counted("'Request ID' = $1$")}))),
         Top("control-field", "536870930")},
        {"active link", "HD:Ticket-Guide", 1, "HD:Ticket", "",
         Action(Inner("call-server", s) + Inner("call-guide", Encode("HD:Ticket Triage"))), ""},
        {"active link", "HD:Ticket-Report", 1, "HD:Ticket", "",
         Action(Inner("macro-name", Encode("Weekly report")) +
                Inner("macro-text", "report \x04" + s + "\x01 --week") +
                Inner("macro-text", "print \x04" + s + "|queue")),
         ""},
        {"active link", "HD:Ticket-FillRequester", 1, "HD:Ticket", "",
         Action(Inner("set-field", std::to_string(kRequester) + "\\" + Assign(101, {"2\\"}))), ""},
        {"active link", "HD:Ticket-DefaultDue", 1, "HD:Ticket", "'Due Date' = $NULL$",
         Action(Inner("set-field", std::to_string(kDueDate) + "\\" + Constant("$DATE$ + 259200"))),
         ""},
        {"active link", "HD:Ticket-Warn", 1, "HD:Ticket", "'Priority' = \"Critical\"",
         Action(Inner("message", Encode("Critical tickets page the duty engineer."))), ""},
        {"active link", "HD:Company-OpenTickets", 1, "HD:Company", "",
         Action(Inner("open-server", s) + Inner("open-schema", Encode("HD:Ticket")) +
                Inner("open-mode", "2")),
         ""},
        {"active link", "HD:Person-Lookup", 0, "HD:Person", "",
         Action(
             Inner("set-field", std::to_string(kCity) + "\\" +
                                    Assign(102, {Counted(s), company, std::to_string(kCity) + "\\",
                                                 Counted("'Short Description' = $536870913$")}))),
         ""},
        {"active link", "HD:WorkLog-Total", 1, "HD:Work Log", "",
         Action(Inner("set-field",
                      std::to_string(kEffort) + "\\" +
                          Assign(107, {Counted(s), Counted("SELECT SUM(C536870919) FROM T9")}))),
         ""},
        {"active link", "HD:Ticket-Else", 1, "HD:Ticket", "'Status' = \"Closed\"",
         Action(Inner("message", Encode("Closed."))) + "   else {\n" +
             Inner("message", Encode("Still open.")) + "   }\n",
         ""},
        {"escalation", "HD:Ticket-Escalate", 1, "HD:Ticket", "'Due Date' < $TIMESTAMP$",
         Action(Inner("set-field", std::to_string(kPriority) + "\\" + Constant("3")) +
                Inner("push-field", std::to_string(kTicketId) + "\\" + Counted(s) + audit +
                                        Assign(101, {"1\\"}))),
         Top("interval", "3600")},
        {"escalation", "HD:Ticket-Purge", 0, "HD:Ticket", "'Status' = \"Closed\"",
         Action(Inner("direct-sql", Counted(s) + Encode("DELETE FROM T5 WHERE C7 = 3"))),
         Top("interval", "86400")},
    };
    // Moving an entry here changes its order number and its place in the application container.
    return all;
}

// Three character menus whose names are written without Encode. They must match the names
// Containers lists and the menu reference built in Forms.
std::string Menus(const std::string& s) {
    std::string text;
    text += "begin char menu\n" + Top("name", "HD:Categories") + Top("refresh", "1") +
            Top("char-menu", "1\\2\\" + Counted(s) + Counted("HD:Category") + "8\\8\\" +
                                 Counted("'Status' < \"Closed\"")) +
            "end\n";
    // Four label and value pairs, Low through Critical against 0 through 3, each written with
    // Counted.
    text += "begin char menu\n" + Top("name", "HD:Priorities") + Top("refresh", "0") +
            Top("char-menu", "0\\1\\4\\" + Counted("Low") + Counted("0") + Counted("Medium") +
                                 Counted("1") + Counted("High") + Counted("2") +
                                 Counted("Critical") + Counted("3")) +
            "end\n";
    text += "begin char menu\n" + Top("name", "HD:Companies") + Top("refresh", "2") +
            Top("char-menu", "2\\4\\" + Counted(s) + Counted("SELECT C8, C8 FROM T6 ORDER BY C8")) +
            "end\n";
    return text;
}

// One container block with name, numeric type, label and description, then one reference line per
// entry in the order given.
std::string Container(const std::string& name, int type, const std::string& label,
                      const std::string& description,
                      const std::vector<std::pair<int, std::string>>& references) {
    std::string text = "begin container\n" + Top("name", Encode(name)) +
                       Top("container-type", std::to_string(type)) + Top("label", Encode(label)) +
                       Top("description", Encode(description));
    // The binding named type hides the parameter inside this loop, so here it is each reference's
    // type number, not the container's.
    for (const auto& [type, object] : references) {
        text += Top("reference", std::to_string(type) + "\\" + Encode(object));
    }
    return text + "end\n";
}

// The eight demo forms in the order Forms writes them; their count becomes DemoSummary::forms.
const char* const kDemoForms[] = {"HD:Ticket",   "HD:Company", "HD:Person",         "HD:Category",
                                  "HD:Work Log", "HD:Audit",   "HD:Ticket Company", "HD:Dashboard"};

// Writes three containers. The first is the reference data with two form references. The second is
// the application with every demo form, menu and workflow object. The third is a setup container
// packing three built-in forms, the whole application list and a reference to the reference-data
// container.
std::string Containers(const std::vector<Workflow>& workflow) {
    std::vector<std::pair<int, std::string>> application;
    for (const char* form : kDemoForms) application.emplace_back(2, form);
    for (const char* menu : {"HD:Categories", "HD:Priorities", "HD:Companies"}) {
        application.emplace_back(7, menu);
    }
    for (const Workflow& w : workflow) {
        // Filters map to 3, escalations to 4, and everything else (the active links) to 5.
        int type = w.kind == "filter" ? 3 : w.kind == "escalation" ? 4 : 5;
        application.emplace_back(type, w.name);
    }
    // With 8 forms, 3 menus and 22 workflow objects the application holds 33 references, so this
    // list ends with 3 + 33 + 1 = 37.
    std::vector<std::pair<int, std::string>> packing = {
        {2, "Group"}, {2, "User"}, {2, "QZ System Currency Codes"}};
    packing.insert(packing.end(), application.begin(), application.end());
    packing.emplace_back(6, "HD:Reference Data");
    std::string text;
    text += Container("HD:Reference Data", 3, "Reference data",
                      "Categories and currencies that every desk needs",
                      {{2, "HD:Category"}, {2, "QZ System Currency Codes"}});
    text += Container("HD:Service Desk", 2, "Service Desk",
                      "Tickets, companies and people of a small service desk", application);
    text += Container("HD:Service Desk Setup", 3, "Service Desk with data",
                      "Everything the service desk needs, with its reference data", packing);
    return text;
}

// ---- records ----------------------------------------------------------------------------------

class Random {
  public:
    // 64-bit linear congruential step that wraps modulo 2^64 through unsigned overflow. Shifting
    // by 33 keeps the top 31 bits, so the result stays below 2^31.
    uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33);
    }
    // Remainder of Next; n must not be zero. The demo calls it only with 10, the length of each
    // name, city and word list.
    size_t Below(size_t n) { return Next() % n; }

  private:
    // Fixed starting state, so every new Random gives the same sequence. DemoRecords uses a single
    // one, so adding, removing or reordering any draw changes every record after it.
    uint64_t state_ = 20050103;
};

// Latin-1 text: the 8-bit bytes stand for themselves.
const char* const kNames[] = {
    "M\xfcller",    "Garc\355a", /* octal: a hex escape would swallow the "a" */
    "Ben Ali",      "O'Brien",   "Nguy\xean", "Fran\xe7ois",
    "\xc5str\xf6m", "Smith",     "D'Souza",   "Kov\xe1\x63"};
// Ten cities, picked by Below(10).
const char* const kCities[] = {"K\xf6ln",   "M\xe1laga",    "Z\xfcrich", "Lyon", "Oslo",
                               "Gen\xe8ve", "Reykjav\xedk", "Porto",     "Graz", "Dublin"};
// Ten words used in ticket summaries, categories and work-log lines.
const char* const kWords[] = {"printer", "VPN",     "mailbox", "laptop",  "password",
                              "backup",  "invoice", "screen",  "licence", "network"};

// Values that may need escaping go through here. The numbers, the \N marker, currency codes,
// effort and the empty contract note are written without it.
std::string Value(const std::string& text) {
    return Encode(text);
}

// One form's records block, plus the number of records it holds, which LoadDemo adds to
// DemoSummary::records.
struct RecordsText {
    std::string text;
    int count = 0;
};

// Writes the form line, a fields line with each id followed by a backslash, then one record line
// per i from 1 to count. Each record starts with i as 15 zero-padded digits (42 gives
// 000000000000042), followed by a tab before each value of row(i). That number fills the first
// listed field, so row must return one value for each field after the first.
RecordsText Records(const std::string& form, const std::vector<int64_t>& fields, int count,
                    const std::function<std::vector<std::string>(int)>& row) {
    RecordsText out;
    out.text = "begin records\n" + Top("form", Encode(form));
    std::string ids;
    for (int64_t id : fields) ids += std::to_string(id) + "\\";
    out.text += Top("fields", ids);
    char id[32];
    for (int i = 1; i <= count; ++i) {
        // 32 bytes hold any int printed with %015d.
        std::snprintf(id, sizeof id, "%015d", i);
        std::string line = id;
        for (const std::string& value : row(i)) line += "\t" + value;
        out.text += Top("record", line);
    }
    out.text += "end\n";
    out.count = count;
    return out;
}

// Builds eight blocks in import order (Group, User, currency codes, then the six demo record
// sets), 2222 records in all.
std::vector<RecordsText> DemoRecords() {
    const int64_t base = 1104710400;  // 2005-01-03
    std::vector<RecordsText> all;
    Random random;
    // The three draw helpers share the one Random by reference.
    auto name = [&random] { return std::string(kNames[random.Below(10)]); };
    auto city = [&random] { return std::string(kCities[random.Below(10)]); };
    auto word = [&random] { return std::string(kWords[random.Below(10)]); };
    std::vector<int64_t> core = {1, 2, 3, 4, 5, 6, 7, 8};
    // Seven values for core fields 2 to 8: submitter, creation at base plus i hours, assignee,
    // "Demo", modified 600 seconds later, status i % 4 and the summary. For i = 3: created base +
    // 10800, modified base + 11400, assignee \N, status 3. A braced list evaluates left to right,
    // so the submitter is drawn before the assignee. When i divides by 3 the second name is not
    // drawn at all.
    auto coreValues = [&](int i, const std::string& summary) {
        int64_t created = base + i * 3600;
        return std::vector<std::string>{
            Value(name()), std::to_string(created),       i % 3 ? Value(name()) : "\\N",
            "Demo",        std::to_string(created + 600), std::to_string(i % 4),
            Value(summary)};
    };
    auto withCore = [&core](std::vector<int64_t> more) {
        std::vector<int64_t> fields = core;
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    // Ten groups read by i - 1, so the count 10 must match the array. Each also gets the group
    // name, i and i % 3.
    all.push_back(Records("Group", withCore({105, 106, 107}), 10, [&](int i) {
        auto v = coreValues(i, "Group " + std::to_string(i));
        const char* const groups[] = {
            "Administrator", "Sub Administrator", "Customize",    "Desk Agents", "Desk Managers",
            "Customers",     "Auditors",          "Change Board", "Night Shift", "Gr\xfcne Gruppe"};
        v.insert(v.end(), {Value(groups[i - 1]), std::to_string(i), std::to_string(i % 3)});
        return v;
    }));
    all.push_back(Records("User", withCore({101, 103, 104, 117}), 20, [&](int i) {
        std::string full = name() + " " + std::to_string(i);
        auto v = coreValues(i, full);
        v.insert(v.end(), {Value("user" + std::to_string(i)),
                           Value("user" + std::to_string(i) + "@desk.example"),
                           Value(std::to_string(i % 10 + 1) + ";4;"), Value(full)});
        return v;
    }));
    // Twelve codes read by i - 1. The code is written unencoded, and only the fourth, JPY, gets 0
    // in the last field; the rest get 2.
    all.push_back(Records("QZ System Currency Codes", withCore({1700, 1701, 1702}), 12, [&](int i) {
        const char* const codes[][2] = {{"EUR", "Euro"},
                                        {"USD", "US Dollar"},
                                        {"GBP", "Pound Sterling"},
                                        {"JPY", "Yen"},
                                        {"CHF", "Swiss Franc"},
                                        {"SEK", "Swedish Krona"},
                                        {"NOK", "Norwegian Krone"},
                                        {"DKK", "Danish Krone"},
                                        {"ISK", "Icelandic Kr\xf3na"},
                                        {"PLN", "Z\xb3oty"},
                                        {"CZK", "Czech Koruna"},
                                        {"HUF", "Forint"}};
        auto v = coreValues(i, codes[i - 1][1]);
        v.insert(v.end(), {codes[i - 1][0], Value(codes[i - 1][1]), i == 4 ? "0" : "2"});
        return v;
    }));
    // 150 companies. The contract note is empty for each i divisible by 5. Otherwise it holds a
    // quoted word, a line break and the year 2000 + i % 20; for example, i = 23 gives renewed
    // 2003.
    all.push_back(Records("HD:Company", withCore({kCity, kNote}), 150, [&](int i) {
        std::string company = name() + " & Partner " + std::to_string(i);
        auto v = coreValues(i, company);
        v.insert(v.end(), {Value(city()), i % 5 ? Value("Contract \"Gold\"\nrenewed " +
                                                        std::to_string(2000 + i % 20))
                                                : std::string()});
        return v;
    }));
    // 400 people whose company name cycles through Company 1 to Company 150 as i % 150 + 1, so
    // person 150 gets Company 1 and person 151 Company 2.
    all.push_back(Records("HD:Person", withCore({kCompany, kEmail, kCity}), 400, [&](int i) {
        std::string person = name() + ", " + std::to_string(i);
        auto v = coreValues(i, person);
        v.insert(v.end(), {Value("Company " + std::to_string(i % 150 + 1)),
                           Value("p" + std::to_string(i) + "@example.org"), Value(city())});
        return v;
    }));
    // 30 categories whose notes contain a line break and literal backslashes, escaped by Value.
    all.push_back(Records("HD:Category", withCore({kNote}), 30, [&](int i) {
        std::string category = word() + " / " + std::to_string(i);
        auto v = coreValues(i, category);
        v.push_back(Value("Everything about the " + category + "\n(see \\\\fileserver\\kb)"));
        return v;
    }));
    all.push_back(Records(
        "HD:Ticket",
        withCore(
            {kCompany, kCategory, kPriority, kDetails, kRequester, kDueDate, kEffort, kReopened}),
        1200, [&](int i) {
            std::string summary = "The " + word() + " of " + name() + " does not work";
            auto v = coreValues(i, summary);
            std::string details = "Reported by " + name() + " in " + city() + ".\nLog: C:\\Temp\\" +
                                  word() + ".log\n\"It worked yesterday,\" they said.";
            // Every seventh ticket adds a tab, a carriage return and a line feed to the details.
            if (i % 7 == 0) details += "\n\tIndented line\r\nwith a CR LF";
            // Every eleventh ticket has empty details. The clear runs after the addition, so
            // ticket 77, a multiple of both, ends empty too.
            if (i % 11 == 0) details.clear();
            char effort[32];
            // Quarter steps from 0.00 to 9.00: i = 38 gives 0.25 and i = 36 gives 9.00. The value
            // is written unencoded.
            std::snprintf(effort, sizeof effort, "%.2f", (i % 37) * 0.25);
            // The due date is one day plus two hours per i after base. Priority is i % 4 and times
            // reopened is i % 3.
            v.insert(v.end(),
                     {Value("Company " + std::to_string(i % 150 + 1)), Value(word()),
                      std::to_string(i % 4), Value(details), Value(name()),
                      std::to_string(base + i * 7200 + 86400), effort, std::to_string(i % 3)});
            return v;
        }));
    // 400 entries, each naming ticket i % 1200 + 1 (1 to 1200), with hours i % 5 plus .5; for
    // example, entry 7 gives 2.5.
    all.push_back(Records("HD:Work Log", withCore({kTicketId, kNote, kEffort}), 400, [&](int i) {
        auto v = coreValues(i, "Work on ticket " + std::to_string(i % 1200 + 1));
        v.insert(v.end(), {Value(std::to_string(i % 1200 + 1)),
                           Value("Called " + name() + "; 'restarted' the " + word() + "."),
                           std::to_string(i % 5) + ".5"});
        return v;
    }));
    return all;
}

}  // namespace

// Joins the seven counts into one line in a fixed order.
std::string DemoSummary::Describe() const {
    return std::to_string(forms) + " forms, " + std::to_string(filters) + " filters, " +
           std::to_string(activeLinks) + " active links, " + std::to_string(escalations) +
           " escalations, " + std::to_string(menus) + " menus, " + std::to_string(containers) +
           " containers, " + std::to_string(records) + " records";
}

// Writes forms, menus, workflow, one distributed mapping and the containers, in that order. Forms,
// menus and containers are assigned, but the workflow counts are only incremented, so summary
// should start zeroed as LoadDemo makes it. Records are not counted here.
std::string DemoDefinitions(const std::string& server, DemoSummary& summary) {
    std::string text = Forms(server);
    summary.forms = static_cast<int>(sizeof kDemoForms / sizeof kDemoForms[0]);
    text += Menus(server);
    summary.menus = 3;
    std::vector<Workflow> workflow = WorkflowObjects(server);
    // Orders start at 100 and step by 10 in list order, so the 22 objects get 100 through 310.
    int order = 100;
    for (const Workflow& w : workflow) {
        text += WorkflowText(w, order);
        order += 10;
        if (w.kind == "filter") ++summary.filters;
        if (w.kind == "active link") ++summary.activeLinks;
        if (w.kind == "escalation") ++summary.escalations;
    }
    // Maps HD:Ticket on this server to HD:Ticket Archive on a server named archive; no summary
    // field counts it.
    text += "begin distributed mapping\n" + Top("name", "HD:Ticket to Archive") +
            Top("enable", "1") + Top("from-server", server) + Top("from-schema", "HD:Ticket") +
            Top("to-server", "archive") + Top("to-schema", "HD:Ticket Archive") + "end\n";
    // Containers references each workflow object by name, so it gets the same list that was just
    // written.
    text += Containers(workflow);
    summary.containers = 3;
    return text;
}

// Resets summary, imports the definitions with kImportReplace, then each record block with
// kDupReplace. At the first failure it returns false with status filled in. Nothing here undoes
// earlier imports, and summary.records then counts only the blocks already loaded.
bool LoadDemo(rpc::Session& session, DemoSummary& summary, rpc::Status& status) {
    summary = DemoSummary();
    std::string definitions = DemoDefinitions(session.ServerName(), summary);
    if (!session.ImportDefinitions(nullptr, definitions, rpc::kImportReplace, status)) return false;
    for (const RecordsText& records : DemoRecords()) {
        if (!session.ImportDefinitions(nullptr, records.text, rpc::kDupReplace, status)) {
            return false;
        }
        summary.records += records.count;
    }
    // Reached only after every record block loaded, so after a failure summary.forms stays at 8.
    summary.forms += 3;  // Group, User and the currency codes, which every server has
    return true;
}

}  // namespace qz::platform
