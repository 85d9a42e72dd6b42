// Definition export and import: round trips between servers, the import options, atomicity and
// refused input.
#include <cstring>

#include "PlatformFixture.h"
#include "qzcatalog.h"

namespace {

// The creator's rewriting of a server name in form definitions: "\L\S\" becomes "\1\@\", then
// every other S becomes "@".
std::string WithoutServer(std::string text, const std::string& server) {
    auto replace = [&text](const std::string& from, const std::string& to) {
        for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
            text.replace(pos, from.size(), to);
        }
    };
    replace("\\" + std::to_string(server.size()) + "\\" + server + "\\", "\\1\\@\\");
    replace(server, "@");
    return text;
}

std::string FormText(const std::string& name, int type, const std::vector<int>& extraFields) {
    std::string text = "begin schema\n   name           : " + name +
                       "\n   schema-type    : " + std::to_string(type) + "\n";
    std::vector<int> ids = {1, 8};
    ids.insert(ids.end(), extraFields.begin(), extraFields.end());
    for (int id : ids) {
        text += "   field {\n      id          : " + std::to_string(id) +
                "\n      name        : Field " + std::to_string(id) +
                "\n      datatype    : 4\n   }\n";
    }
    return text + "end\n";
}

const char kFilter[] =
    "begin filter\n"
    "   name           : Plain Filter\n"
    "   enable         : 1\n"
    "   form           : F\n"
    "   action {\n"
    "      message     : Hello\n"
    "   }\n"
    "end\n";

// Exports an application from a server holding demo content and imports it into two empty servers:
// once unchanged, and once with alpha's name rewritten to the importing-server placeholders.
TEST_P(BackendTest, application_round_trip_between_servers_keeps_the_text) {
    MakeServer("alpha");
    MakeServer("beta", 2000);
    MakeServer("gamma", 2001);
    // Only alpha gets demo content, so everything beta and gamma hold afterwards comes from the
    // imported text.
    ASSERT_TRUE(qz::platform::LoadDemoContent("alpha").ok);
    ApiControl alpha = Control("alpha"), beta = Control("beta"), gamma = Control("gamma");
    std::string messages;
    // The messages pointer collects the status text, and a clean export must leave it empty.
    std::string fromAlpha = Export(alpha, API_ITEM_APPLICATION, "HD:Service Desk", &messages);
    EXPECT_EQ(messages, "");
    // The exporting server's name stands in every place that names a server.
    for (const char* shape :
         {"      open-server : alpha\n", "      call-server : alpha\n",
          "      command     : @alpha:", "\\102\\5\\alpha\\", "\\107\\5\\alpha\\",
          "      direct-sql  : 5\\alpha\\",
          "\x04"
          "alpha\x01",
          "tablefield-server : alpha\n", "   member-a       : \\5\\alpha\\",
          "   from-server    : alpha\n", "   char-menu      : 1\\2\\5\\alpha\\", "\\103\\"}) {
        // Each shape is checked on its own and streamed on failure, so a failing run names the
        // shape that is absent.
        EXPECT_NE(fromAlpha.find(shape), std::string::npos) << shape;
    }
    // The export writes the server's name literally, so the placeholder shape that WithoutServer
    // produces must not appear.
    EXPECT_EQ(fromAlpha.find("\\1\\@\\"), std::string::npos);
    // Forms come first and the application last, so the text imports into an empty server.
    EXPECT_EQ(fromAlpha.find("begin schema\n"), 0u);
    // The last form must start before the first filter, so the objects a filter refers to already
    // exist when it is read.
    EXPECT_LT(fromAlpha.rfind("begin schema\n"), fromAlpha.find("begin filter\n"));
    // rfind with a not-npos check only proves that the application's name line is present
    // somewhere; it does not check where.
    EXPECT_NE(fromAlpha.rfind("   name           : HD:Service Desk\n"), std::string::npos);

    // Imported unchanged, the text still names alpha: another server than beta.
    ASSERT_EQ(Import(beta, fromAlpha, 0, &messages), 0) << messages;
    EXPECT_EQ(messages, "");
    // The byte-exact comparison shows beta keeps every reference to alpha as written instead of
    // rewriting it to its own name.
    EXPECT_EQ(Export(beta, API_ITEM_APPLICATION, "HD:Service Desk"), fromAlpha);

    // "@" and "\1\@\" mean the importing server.
    ASSERT_EQ(Import(gamma, WithoutServer(fromAlpha, "alpha"), 0, &messages), 0) << messages;
    std::string fromGamma = Export(gamma, API_ITEM_APPLICATION, "HD:Service Desk");
    // "gamma" also has five characters, so the length prefix written back is 5 again, as in
    // alpha's "\5\alpha\".
    EXPECT_NE(fromGamma.find("   member-a       : \\5\\gamma\\9\\HD:Ticket\\"), std::string::npos);
    // Normalizing each export by its own server's name must give identical text. This shows that
    // every placeholder resolved to gamma and nothing else changed.
    EXPECT_EQ(WithoutServer(fromGamma, "gamma"), WithoutServer(fromAlpha, "alpha"));

    // The imported application is listed, and its forms are queryable.
    auto state =
        Query(beta, "SELECT schemaId FROM qzschema WHERE name = 'QZ System Application State'");
    // The application state form's records live in table "T" plus its schemaId, and exactly one
    // record must be there after the import; an empty first query would make state[0] out of
    // range.
    EXPECT_EQ(Query(beta, "SELECT C2200 FROM T" + state[0][0]).size(), 1u);
    // beta was empty before, so all seven enabled filters come from the imported application.
    EXPECT_EQ(Query(beta, "SELECT name FROM filter WHERE enable = 1").size(), 7u);
}

// Round-trips one object of each listed kind from alpha to bravo, restricting each import to that
// one object by kind and name.
TEST_P(BackendTest, every_kind_exports_and_reimports) {
    MakeServer("alpha");
    // Same length as alpha, so that long values split at the same places.
    MakeServer("bravo", 2000);
    ASSERT_TRUE(qz::platform::LoadDemoContent("alpha").ok);
    ApiControl alpha = Control("alpha"), beta = Control("bravo");
    struct Case {
        uint32_t kind;
        const char* name;
        const char* begin;
    } cases[] = {{API_ITEM_FORM, "HD:Ticket", "begin schema\n"},
                 {API_ITEM_FORM, "HD:Ticket Company", "begin schema\n"},
                 {API_ITEM_FORM, "HD:Dashboard", "begin schema\n"},
                 {API_ITEM_MENU, "HD:Categories", "begin char menu\n"},
                 {API_ITEM_ACTIVE_LINK, "HD:Ticket-Report", "begin active link\n"},
                 {API_ITEM_FILTER, "HD:Person-LongNote", "begin filter\n"},
                 {API_ITEM_ESCALATION, "HD:Ticket-Escalate", "begin escalation\n"},
                 {API_ITEM_CONTAINER, "HD:Service Desk Setup", "begin container\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messages;
        std::string text = Export(alpha, c.kind, c.name, &messages);
        // ASSERT ends the whole test, not just this case, when an export does not open with the
        // expected marker.
        ASSERT_EQ(text.find(c.begin), 0u) << messages;
        EXPECT_EQ(Import(beta, WithoutServer(text, "alpha"), 0, &messages, c.kind, c.name), 0)
            << messages;
        // Comparing the normalized texts also compares where long values break into continuation
        // lines, which is why bravo's name has alpha's length.
        EXPECT_EQ(WithoutServer(Export(beta, c.kind, c.name), "bravo"),
                  WithoutServer(text, "alpha"));
        // Importing it again without replacing names the object that exists.
        EXPECT_EQ(Import(beta, text, 0, &messages), API_MESSAGE_ERROR);
        EXPECT_NE(messages.find(c.name), std::string::npos) << messages;
    }
    // Long values travel as continuation lines of at most 255 characters and join again.
    std::string filter = Export(alpha, API_ITEM_FILTER, "HD:Person-LongNote");
    size_t lines = 0;
    // Walks the text line by line, each line running from pos up to the next newline; a final
    // piece with no newline is not visited.
    for (size_t pos = 0, end; (end = filter.find('\n', pos)) != std::string::npos; pos = end + 1) {
        EXPECT_LE(end - pos, 255u);
        // The literal is exactly 20 characters, so compare checks only the key prefix. The filter
        // must have three lines that open with set-field.
        lines += filter.compare(pos, 20, "      set-field   : ") == 0;
    }
    EXPECT_EQ(lines, 3u);
    std::string messages;
    // A missing form exports as the empty string, with the error number in the messages.
    EXPECT_EQ(Export(alpha, API_ITEM_FORM, "No Such Form", &messages), "");
    EXPECT_NE(messages.find(std::to_string(QZ_MSG_NO_SUCH_FORM)), std::string::npos);
}

// Imports a form F into a server that already holds a form F, varying the option bits and the
// schema type, and checks what survives. The case names show bit 1 replaces, 64 keeps the server's
// fields, 16, 48 and 32 choose error, no action or the new type on a type conflict.
TEST_P(BackendTest, import_options_decide_over_existing_objects) {
    struct Case {
        const char* name;
        int textType;
        uint32_t options;
        int32_t result;
        int32_t message;  // 0: no entry
        int typeAfter;
        // Field 600 exists only in the first text and field 700 only in the second, so the two
        // flags show whose field list the form ended with.
        bool hasNewField, hasServerField;
    } cases[] = {
        {"exists, no replace", 1, 0, API_MESSAGE_ERROR, QZ_MSG_OBJECT_EXISTS, 1, false, true},
        {"replace", 1, 1, 0, 0, 1, true, false},
        {"replace keeping server fields", 1, 1 | 64, 0, 0, 1, true, true},
        {"conflict, no choice", 2, 1, API_MESSAGE_ERROR, QZ_MSG_TYPE_CONFLICT, 1, false, true},
        {"conflict, error", 2, 1 | 16, API_MESSAGE_ERROR, QZ_MSG_TYPE_CONFLICT, 1, false, true},
        {"conflict, no action", 2, 1 | 48, API_MESSAGE_WARNING, QZ_MSG_TYPE_KEPT, 1, false, true},
        {"conflict, new type", 2, 1 | 32, 0, 0, 2, true, false},
        {"conflict, new type keeping fields", 2, 1 | 32 | 64, 0, 0, 2, true, true},
    };
    // Each case gets a fresh server s0, s1, …, so no case sees a form left by another.
    int serverNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string server = "s" + std::to_string(serverNumber++);
        MakeServer(server);
        ApiControl control = Control(server);
        // The server starts with F of type 1 holding fields 1, 8 and 600.
        ASSERT_EQ(Import(control, FormText("F", 1, {600}), 0), 0);
        std::string messages;
        int32_t result =
            Import(control, FormText("F", c.textType, {700}) + kFilter, c.options, &messages);
        EXPECT_EQ(result, c.result) << messages;
        if (c.message) {
            // The number is searched with a blank on each side, so it cannot match inside a longer
            // number.
            EXPECT_NE(messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
                << messages;
            EXPECT_NE(messages.find("\"F\""), std::string::npos) << messages;
        } else {
            EXPECT_EQ(messages, "");
        }
        // The other object of the text is imported whatever happened to the form.
        EXPECT_EQ(Query(control, "SELECT name FROM filter").size(), 1u);
        auto form = Query(control, "SELECT schemaId, schemaType FROM qzschema WHERE name = 'F'");
        ASSERT_EQ(form.size(), 1u);
        EXPECT_EQ(form[0][1], std::to_string(c.typeAfter));
        auto has = [&](int field) {
            return !Query(control, "SELECT 1 FROM qzfield WHERE schemaId = " + form[0][0] +
                                       " AND fieldId = " + std::to_string(field))
                        .empty();
        };
        EXPECT_EQ(has(700), c.hasNewField);
        EXPECT_EQ(has(600), c.hasServerField);
        int32_t queryResult = 0;
        // queryResult is nonzero when column C600 cannot be read. The expectation says the column
        // is readable only for a type-1 form that kept field 600: a type-2 form whose qzfield
        // still lists 600 still fails.
        Query(control, "SELECT C600 FROM T" + form[0][0], &queryResult);
        EXPECT_EQ(queryResult == 0, c.typeAfter == 1 && c.hasServerField);
    }
}

// Every text fails part-way, and afterwards the server must hold exactly what it held before.
TEST_P(BackendTest, a_failing_import_changes_nothing_and_says_where) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    struct Case {
        const char* name;
        std::string text;
        int32_t message;
        const char* where;
    } cases[] = {
        {"syntax error after a good form",
         FormText("Good", 1, {}) + "begin filter\n   nme            : x\nend\n", QZ_MSG_DEF_SYNTAX,
         "line 16"},
        {"missing end", FormText("Good", 1, {}) + "begin filter\n   name           : x\n",
         QZ_MSG_DEF_SYNTAX, "has no \"end\""},
        {"regular form without request ID",
         FormText("Good", 1, {}) +
             "begin schema\n   name           : Bad\n   field {\n      id          : 8\n      name "
             "       : x\n      datatype    : 4\n   }\nend\n",
         QZ_MSG_DEF_INVALID, "\"Bad\" (line 15)"},
        {"bad records in the middle",
         FormText("Good", 1, {}) +
             "begin records\n   form           : User\n   fields         : 1\\8\\\n"
             "   record         : 000000000000001\tfine\n"
             "   record         : 00000000000000x\tbad\n"
             "end\n",
         QZ_MSG_RECORD_SYNTAX, "line 19"},
        {"name too long", "begin schema\n   name           : " + std::string(256, 'n') + "\nend\n",
         QZ_MSG_NAME_TOO_LONG, "256 characters"},
        {"unknown kind", "begin rocket\nend\n", QZ_MSG_DEF_SYNTAX, "line 1"},
        {"empty text", "", QZ_MSG_DEF_EMPTY, ""},
        {"bad server reference",
         "begin schema\n   name           : Good\n   member-a       : \\9\\alpha\\\nend\n",
         QZ_MSG_DEF_SYNTAX, "line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messages;
        // Bit 1 is the replace bit seen in the options test, so a failure here cannot come from
        // the object already existing.
        EXPECT_EQ(Import(control, c.text, 1 | 1024, &messages), API_MESSAGE_ERROR);
        EXPECT_NE(messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
            << messages;
        EXPECT_NE(messages.find(c.where), std::string::npos) << messages;
        // A fresh server holds four schemas, so any partly committed import would raise this
        // count; "Good" missing shows the good form before the fault was rolled back too.
        EXPECT_EQ(Query(control, "SELECT count(*) FROM qzschema")[0][0], "4");
        EXPECT_TRUE(Query(control, "SELECT name FROM qzschema WHERE name = 'Good'").empty());
    }
    // Asking for an object the text does not hold imports nothing.
    std::string messages;
    // The text holds only a form named Good, and a filter of that name is asked for, so nothing is
    // found and nothing is written.
    EXPECT_EQ(Import(control, FormText("Good", 1, {}), 0, &messages, API_ITEM_FILTER, "Good"),
              API_MESSAGE_ERROR);
    EXPECT_NE(messages.find(std::to_string(QZ_MSG_DEF_NOT_IN_TEXT)), std::string::npos);
    EXPECT_TRUE(Query(control, "SELECT name FROM qzschema WHERE name = 'Good'").empty());
}

// An escalation whose macro action holds the given lines, as alpha exports it.
std::string MacroEscalation(const std::string& actionLines) {
    // The action lines are placed verbatim between "action {" and its closing brace; the
    // escalation names form F without the text defining it.
    return "begin escalation\n"
           "   name           : Macro Escalation\n"
           "   enable         : 1\n"
           "   form           : F\n"
           "   action {\n" +
           actionLines +
           "   }\n"
           "end\n";
}

// Each case sets the macro action lines in a different order or repetition and requires the text
// to come back byte for byte from alpha, then from beta.
TEST_P(BackendTest, macro_parameter_lines_survive_export_and_import) {
    MakeServer("alpha");
    MakeServer("beta", 2000);
    ApiControl alpha = Control("alpha"), beta = Control("beta");
    // The parameter line is kept as an exact string so equality checks catch any reordering,
    // dropping or merging of it.
    const std::string self = "      macro-parms : 1\\%\\$-6$\n";
    // This text names alpha in the same byte-delimited shape the round-trip test looks for, so it
    // exercises server references next to the parameter line.
    const std::string namesAlpha =
        "      macro-text  : run \x04"
        "alpha\x01 now\n";
    const std::string namesOther =
        "      macro-text  : run \x04"
        "gamma\x01 now\n";
    struct Case {
        const char* name;
        std::string action;
    } cases[] = {
        {"only the parameter line", self},
        {"the parameter line before a text naming this server", self + namesAlpha},
        {"the parameter line after a text naming this server", namesAlpha + self},
        {"the parameter line twice", self + self},
        {"the parameter line and a text naming another server", self + namesOther},
        {"a text naming this server", namesAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = MacroEscalation(c.action);
        std::string messages;
        // Option 1 replaces, so each case overwrites the escalation the previous case left on
        // alpha and on beta.
        ASSERT_EQ(Import(alpha, text, 1, &messages), 0) << messages;
        std::string fromAlpha = Export(alpha, API_ITEM_ESCALATION, "Macro Escalation");
        EXPECT_EQ(fromAlpha, text);
        // beta is another server, yet its export must still name alpha where the text did.
        ASSERT_EQ(Import(beta, fromAlpha, 1, &messages), 0) << messages;
        EXPECT_EQ(Export(beta, API_ITEM_ESCALATION, "Macro Escalation"), text);
    }
}

// Two escalations that differ only by one parameter line must count as different for the tool's
// diff.
TEST_P(BackendTest, diff_sees_a_macro_parameter_line_that_only_one_server_holds) {
    MakeServer("alpha");
    MakeServer("beta", 2000);
    const std::string self = "      macro-parms : 1\\%\\$-6$\n";
    const std::string text = "      macro-text  : run\n";
    std::string messages;
    ASSERT_EQ(Import(Control("alpha"), MacroEscalation(text + self), 1, &messages), 0) << messages;
    ASSERT_EQ(Import(Control("beta"), MacroEscalation(text), 1, &messages), 0) << messages;
    ToolRun differ = RunQzServer("diff alpha beta");
    // Exit code 1 reports a difference, 0 none, as the second run shows.
    EXPECT_EQ(differ.exitCode, 1);
    EXPECT_NE(differ.output.find("escalation \"Macro Escalation\" differs"), std::string::npos)
        << differ.output;
    // The same line on both sides is no difference.
    ASSERT_EQ(Import(Control("beta"), MacroEscalation(text + self), 1, &messages), 0) << messages;
    ToolRun same = RunQzServer("diff alpha beta");
    EXPECT_EQ(same.exitCode, 0) << same.output;
}

}  // namespace
