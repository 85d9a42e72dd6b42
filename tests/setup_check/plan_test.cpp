// The install plan and the check after an install, end to end: setups built from the demo source,
// stand-in targets prepared with changes, and the plan's numbers held against what an install
// then does.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DemoSetups.h"
#include "IntegrityRecord.h"
#include "SetupPlan.h"
#include "TargetObjects.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;
using namespace qz::testing;

namespace {

// A setup's folder and manifest, as the installer holds them after start-up.
struct SetupState {
    // Plan and Verify build a temporary SetupState inside their call expression, so its state
    // lives until that call returns. A manifest that cannot be read throws here, so the test stops
    // instead of going on with an empty state.
    explicit SetupState(const std::string& setup) {
        state.installerFolder = setup;
        if (!ReadInstallerSettings(state)) throw std::runtime_error("no manifest in " + setup);
    }
    InstallerState state;
};

class PlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        demo_ = &TheDemoSetups();
        // The counter is shared by every test in the process, so each test gets a target name that
        // has not been used yet; the third test to run gets "epsilon3".
        static int targets = 0;
        target_ = "epsilon" + std::to_string(++targets);
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
    }
    // The port goes into LoginValues as text, in the same order as the fields that CreateServer
    // was given in SetUp.
    LoginValues Login() const {
        return {target_, std::to_string(kTargetPort), kTargetUser, kTargetPassword};
    }
    // A plan that fails to build is turned into an exception that carries the failure message, so
    // callers can use the returned SetupPlan directly. Verify does the same for VerifySetup.
    SetupPlan Plan(const std::string& setup) const {
        CheckFailure failure;
        std::optional<SetupPlan> plan = PlanSetup(SetupState(setup).state, Login(), &failure);
        if (!plan) throw std::runtime_error("no plan: " + failure.message);
        return *plan;
    }
    SetupVerification Verify(const std::string& setup) const {
        CheckFailure failure;
        std::optional<SetupVerification> verification =
            VerifySetup(SetupState(setup).state, Login(), &failure);
        if (!verification) throw std::runtime_error("no verification: " + failure.message);
        return *verification;
    }
    void Install(const std::string& setup) const {
        RecordingInstallerWindow window;
        InstallOutcome outcome = InstallSetup(setup, Login(), window);
        // Only a Stopped outcome counts as a failure here; every other outcome lets the test go on
        // and check the result itself.
        if (outcome == InstallOutcome::Stopped) throw std::runtime_error("install stopped");
    }
    // The data form with the most records.
    std::string LargestDataForm() const {
        // RecordCount is read on the demo source twice for each comparison. max_element returns
        // the first of several equally large forms, so ties always pick the same form.
        return *std::max_element(demo_->dataForms.begin(), demo_->dataForms.end(),
                                 [](const std::string& a, const std::string& b) {
                                     return RecordCount(kDemoSource, a) <
                                            RecordCount(kDemoSource, b);
                                 });
    }
    static std::map<ObjectState, size_t> States(const SetupPlan& plan) {
        // Any state that never occurs is missing from the map. The tests read it with operator[],
        // which inserts a zero count for such a state.
        std::map<ObjectState, size_t> states;
        for (const ObjectPlan& object : plan.objects) ++states[object.state];
        return states;
    }
    static std::string Differences(const SetupVerification& verification) {
        std::string text;
        for (const Difference& difference : verification.differences) {
            // The result has one "file: what" line per difference and serves only as the failure
            // message for EXPECTs.
            text += difference.file + ": " + difference.what + "\n";
        }
        return text;
    }

    const DemoSetups* demo_ = nullptr;
    std::string target_;
};

TEST_F(PlanTest, a_fresh_target_gets_everything_new_and_after_the_install_everything_is_identical) {
    for (const std::string* setup : {&demo_->packingListSetup, &demo_->applicationSetup}) {
        SCOPED_TRACE(*setup);
        // The target is created again for each setup, so the second setup is also planned against
        // a target that has none of the first setup's objects.
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
        // A new server has its system forms (and their records) already.
        const std::vector<std::string> formsList = Lines(Sql(target_, "SELECT name FROM qzschema"));
        const std::set<std::string> systemForms(formsList.begin(), formsList.end());
        SetupPlan before = Plan(*setup);
        ASSERT_FALSE(before.objects.empty());
        size_t fresh = 0;
        for (const ObjectPlan& object : before.objects) {
            // An object is already present only if it is a schema whose name is among the target's
            // own forms. Such an object must be planned as Replace and not as New. Every other
            // object must be New with the action Create.
            bool there = object.kind == "schema" && systemForms.count(object.name) > 0;
            EXPECT_EQ(object.state == ObjectState::New, !there) << object.name;
            EXPECT_EQ(object.action, there ? ObjectAction::Replace : ObjectAction::Create)
                << object.name;
            if (!there) ++fresh;
        }
        ASSERT_GT(fresh, 0u);
        for (const DataPlan& data : before.data) {
            std::set<std::string> ids;
            // Only forms that the target already has can hold IDs, so every other form leaves the
            // set empty and counts zero existing.
            if (systemForms.count(data.form)) {
                for (const std::string& id :
                     Lines(Sql(target_, "SELECT printf('%015d', C1) FROM " +
                                            FormTable(target_, data.form)))) {
                    ids.insert(id);
                }
            }
            size_t existing = 0;
            for (const std::string& id :
                 Lines(Sql(kDemoSource, "SELECT printf('%015d', C1) FROM " +
                                            FormTable(kDemoSource, data.form)))) {
                existing += ids.count(id);
            }
            // With the setup's duplicate option, records whose ID already exists are updated and
            // the rest are kept. If the source has 10 records and the target has 3 of those IDs,
            // then existingIds is 3, updated is 3 and keptIds is 7.
            EXPECT_EQ(data.existingIds, existing) << data.form;
            EXPECT_EQ(data.keptIds + data.updated, data.records) << data.form;
            EXPECT_EQ(data.updated, existing) << data.form;
        }
        EXPECT_EQ(before.Refused() + before.Rejected(), 0u);
        // Verifying before the install finds the new objects missing.
        SetupVerification early = Verify(*setup);
        size_t missing = 0;
        for (const Difference& difference : early.differences) {
            // The length guard keeps compare inside the string, since ": missing" is 9 characters.
            // Only object-level gaps are counted: "filter \"x\": missing" counts, and "record
            // 000000000000001: missing" does not.
            missing += difference.what.size() > 9 &&
                       difference.what.compare(difference.what.size() - 9, 9, ": missing") == 0 &&
                       difference.what.rfind("record ", 0) != 0;
        }
        EXPECT_EQ(missing, fresh) << Differences(early);

        Install(*setup);
        SetupVerification after = Verify(*setup);
        // After the install, the verification must find nothing and must have checked exactly as
        // many objects as the first plan listed.
        EXPECT_EQ(after.differences.size(), 0u) << Differences(after);
        EXPECT_EQ(after.objectsChecked, before.objects.size());

        SetupPlan again = Plan(*setup);
        std::map<ObjectState, size_t> states = States(again);
        // A second plan after the install may hold only objects that are Identical or NotCompared.
        // Its data must show every record's ID as existing, and so every record as updated.
        EXPECT_EQ(states[ObjectState::Identical] + states[ObjectState::NotCompared],
                  again.objects.size())
            << PlanText(again);
        for (const DataPlan& data : again.data) {
            EXPECT_EQ(data.existingIds, data.records) << data.form;
            EXPECT_EQ(data.updated, data.records) << data.form;  // option 5
        }
    }
}

TEST_F(PlanTest, each_duplicate_option_plans_what_the_install_then_does) {
    const std::string form = LargestDataForm();
    const int total = RecordCount(kDemoSource, form);
    // At least 4 records makes total / 3 at least 1, so some records are always deleted. With 10
    // records, 3 are deleted and 7 stay on the target.
    ASSERT_GE(total, 4);
    struct Case {
        char option;
        // This is a pointer to the DataPlan counter that should receive the records whose ID
        // exists. Options 1 and 3 both point at newIds, but option 1 is expected to move every
        // record there, and not only the existing ones.
        size_t DataPlan::*moved;  // where the records whose ID exists go
        bool rejects;
    } cases[] = {
        {'1', &DataPlan::newIds, false},  {'2', &DataPlan::rejected, true},
        {'3', &DataPlan::newIds, false},  {'4', &DataPlan::replaced, false},
        {'5', &DataPlan::updated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("option ") + c.option);
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
        Install(demo_->packingListSetup);
        // The target loses a third of the form's records.
        const std::string table = FormTable(target_, form);
        const int deleted = total / 3;
        // The subquery picks the lowest `deleted` IDs by C1, so the same records are removed on
        // every pass of the loop.
        WriteSql(target_, "DELETE FROM " + table + " WHERE C1 IN (SELECT C1 FROM " + table +
                              " ORDER BY C1 LIMIT " + std::to_string(deleted) + ")");
        const size_t existing = static_cast<size_t>(total - deleted);

        std::string setup = BuildDemoSetup(DemoPackingListRequest(*demo_, c.option));
        SetupPlan plan = Plan(setup);
        const DataPlan* data = nullptr;
        // The loop does not break, so if the form appeared twice the last entry would win. The
        // pointer points into plan.data and is valid only while plan lives.
        for (const DataPlan& entry : plan.data) {
            if (entry.form == form) data = &entry;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->records, static_cast<size_t>(total));
        EXPECT_EQ(data->existingIds, existing);
        // Here is a trace with total 10 and 3 deleted. Option 1 expects newIds 10 and keptIds 0.
        // Option 4 expects replaced 7 and keptIds 3.
        EXPECT_EQ(data->*c.moved, c.option == '1' ? static_cast<size_t>(total) : existing);
        EXPECT_EQ(data->keptIds, c.option == '1' ? 0u : static_cast<size_t>(deleted));
        // Only option 2 rejects records, so only its plan may report a rejected count above zero.
        EXPECT_EQ(plan.Rejected() > 0, c.rejects);

        Install(setup);
        // The record count after the install is existing + keptIds + newIds, and rejected or
        // replaced records add nothing. Option 1 gives 7+0+10 = 17. Options 2, 4 and 5 each give
        // 7+3+0 = 10.
        EXPECT_EQ(static_cast<size_t>(RecordCount(target_, form)),
                  existing + data->keptIds + data->newIds);
        // Whatever the option, the check after the install finds the records as it means them.
        SetupVerification verification = Verify(setup);
        EXPECT_EQ(verification.differences.size(), 0u) << Differences(verification);
    }
}

TEST_F(PlanTest, changed_and_missing_objects_are_planned_by_the_options_and_found_by_verify) {
    Install(demo_->packingListSetup);
    // Three changes are made after the install: the first enabled filter by name is switched off,
    // the first char menu is deleted, and the lowest-ID record of the largest form is deleted.
    const std::string filter = FirstLine(Sql(target_,
                                             "SELECT name FROM filter WHERE enable = 1 "
                                             "ORDER BY name"));
    const std::string menu = FirstLine(Sql(target_, "SELECT name FROM charmenu ORDER BY name"));
    ASSERT_FALSE(filter.empty());
    ASSERT_FALSE(menu.empty());
    WriteSql(target_, "UPDATE filter SET enable = 0 WHERE name = " + qz::SqlStringLiteral(filter));
    WriteSql(target_, "DELETE FROM charmenu WHERE name = " + qz::SqlStringLiteral(menu));
    const std::string form = LargestDataForm();
    const std::string table = FormTable(target_, form);
    const std::string firstId = FirstLine(Sql(target_, "SELECT C1 FROM " + table + " ORDER BY C1"));
    WriteSql(target_, "DELETE FROM " + table + " WHERE C1 = " + firstId);

    SetupPlan plan = Plan(demo_->packingListSetup);
    std::map<std::string, const ObjectPlan*> byName;
    // The key joins kind and name, so two objects of different kinds with the same name do not
    // overwrite each other.
    for (const ObjectPlan& object : plan.objects) byName[object.kind + ":" + object.name] = &object;
    ASSERT_TRUE(byName.count("filter:" + filter));
    EXPECT_EQ(byName["filter:" + filter]->state, ObjectState::Different);
    EXPECT_EQ(byName["filter:" + filter]->action, ObjectAction::Replace);
    ASSERT_TRUE(byName.count("char menu:" + menu));
    EXPECT_EQ(byName["char menu:" + menu]->state, ObjectState::New);
    std::map<ObjectState, size_t> states = States(plan);
    // Deleting a record changes no object state, so exactly one object is Different (the filter)
    // and exactly one is New (the menu).
    EXPECT_EQ(states[ObjectState::Different], 1u) << PlanText(plan);
    EXPECT_EQ(states[ObjectState::New], 1u) << PlanText(plan);
    // The filters enabled now are switched off during the install.
    EXPECT_EQ(plan.filtersSwitched,
              Lines(Sql(target_, "SELECT name FROM filter WHERE enable = 1 ORDER BY name")));

    // Without replace every object the target has is refused.
    std::string keep = CopySetup(demo_->packingListSetup, "no_replace");
    {
        std::string manifest = ReadBytes(keep + "QZInstaller.ini");
        // "REPLACEOBJECTS    : 1" is 21 characters long and its value digit is at offset 20, so
        // this turns the 1 into 0.
        manifest[manifest.find("REPLACEOBJECTS    : 1") + 20] = '0';
        WriteBytes(keep + "QZInstaller.ini", manifest);
        std::string error;
        // The manifest has changed, so the integrity record is rebuilt. Without this, planning
        // would fail the integrity check, as the last test shows.
        ASSERT_TRUE(qz::WriteIntegrityRecord(keep, &error)) << error;
    }
    SetupPlan refusing = Plan(keep);
    // With replacing switched off, each object the target already has is refused. Only the deleted
    // menu, the single New object, escapes.
    EXPECT_EQ(refusing.Refused(), refusing.objects.size() - 1) << PlanText(refusing);

    SetupVerification verification = Verify(demo_->packingListSetup);
    const std::string found = Differences(verification);
    EXPECT_EQ(verification.differences.size(), 3u) << found;
    EXPECT_NE(found.find("FILTERS: filter \"" + filter + "\": differs from the setup's definition"),
              std::string::npos)
        << found;
    EXPECT_NE(found.find("MENUS: char menu \"" + menu + "\": missing"), std::string::npos) << found;
    // Record IDs appear padded to 15 digits, so a first ID of "7" is looked for as "record
    // 000000000000007: missing".
    EXPECT_NE(found.find("record " + std::string(15 - firstId.size(), '0') + firstId + ": missing"),
              std::string::npos)
        << found;
}

TEST_F(PlanTest, a_form_of_another_type_is_refused_kept_or_replaced_as_the_manifest_says) {
    const std::string otherForms = ReadBytes(demo_->packingListSetup + "struct/formsother.def");
    ASSERT_FALSE(otherForms.empty());
    std::string conflicting;
    for (char ch : otherForms) {
        // Carriage returns are dropped, so the text handed to the import has plain line feeds
        // only.
        if (ch != '\r') conflicting += ch;
    }
    size_t typeAt = conflicting.find("schema-type    : ");
    ASSERT_NE(typeAt, std::string::npos);
    // "schema-type    : " is 17 characters, so this picks the first character of the value. A 5
    // becomes 4, and any other character becomes 5, which always gives the form a different type.
    char& digit = conflicting[typeAt + 17];
    digit = digit == '5' ? '4' : '5';

    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, target_, kTargetPort, kTargetUser, kTargetPassword);
    // The altered definitions are imported straight onto the target through the client API. An
    // empty status list means the import raised no messages. This puts a same-named form of
    // another type on the target before any plan is made.
    ApiImportDefinitions(&control, nullptr, conflicting.c_str(), 0, &status);
    ASSERT_EQ(status.numItems, 0u);
    ApiFreeStatusList(&status, 0);

    struct Case {
        const char* option;
        ObjectAction action;
    } cases[] = {
        {"0", ObjectAction::Refuse}, {"1", ObjectAction::Keep}, {"2", ObjectAction::Replace}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CONFLICTINGTYPES ") + c.option);
        std::string setup = CopySetup(demo_->packingListSetup, std::string("types_") + c.option);
        std::string manifest = ReadBytes(setup + "QZInstaller.ini");
        size_t at = manifest.find("CONFLICTINGTYPES  : ");
        ASSERT_NE(at, std::string::npos);
        // "CONFLICTINGTYPES  : " is 20 characters, so the option digit is written over the first
        // character of the value.
        manifest[at + 20] = c.option[0];
        WriteBytes(setup + "QZInstaller.ini", manifest);
        std::string error;
        ASSERT_TRUE(qz::WriteIntegrityRecord(setup, &error)) << error;
        SetupPlan plan = Plan(setup);
        size_t conflicts = 0;
        for (const ObjectPlan& object : plan.objects) {
            if (object.state != ObjectState::ConflictingType) continue;
            ++conflicts;
            EXPECT_EQ(object.file, "FORMSOTHER");
            EXPECT_EQ(object.action, c.action);
        }
        // Exactly one object, from the FORMSOTHER file, must show the type conflict, and its
        // action must follow the option. Only option 0 adds to the refused count.
        EXPECT_EQ(conflicts, 1u) << PlanText(plan);
        EXPECT_EQ(plan.Refused(), c.action == ObjectAction::Refuse ? 1u : 0u);
    }
}

TEST_F(PlanTest, a_bad_setup_or_login_is_a_failure_before_any_comparison) {
    std::string tampered = CopySetup(demo_->packingListSetup, "tampered_plan");
    // Removing a file that the integrity record lists makes planning fail with that file named,
    // before any comparison with the target.
    fs::remove(tampered + "struct/menus.def");
    CheckFailure failure;
    EXPECT_FALSE(PlanSetup(SetupState(tampered).state, Login(), &failure));
    EXPECT_EQ(failure.message,
              "The setup folder does not match its integrity record (QZInstaller.sha256):\n"
              "  struct/menus.def: missing");
    LoginValues wrong = Login();
    wrong.password = "not-it";
    EXPECT_FALSE(VerifySetup(SetupState(demo_->packingListSetup).state, wrong, &failure));
    // rfind with position 0 checks that the text starts with the prefix. A wrong password fails
    // VerifySetup, and the new message replaces the one left from the plan.
    EXPECT_EQ(failure.message.rfind("Unable to login to the server.", 0), 0u) << failure.message;
}

TEST(ComparableDefinition, every_place_that_names_this_server_reads_at) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"   member-a       : \\4\\beta\\9\\HD:Ticket\\",
         "   member-a       : \\1\\@\\9\\HD:Ticket\\"},
        {"   member-a       : \\1\\@\\9\\HD:Ticket\\",
         "   member-a       : \\1\\@\\9\\HD:Ticket\\"},
        {"      open-server : BETA", "      open-server : @"},
        {"      direct-sql  : 4\\Beta\\UPDATE x", "      direct-sql  : 1\\@\\UPDATE x"},
        {"      direct-sql  : 14\\beta\\UPDATE x", "      direct-sql  : 14\\@\\UPDATE x"},
        {"   label          : betamax beta.example alphabeta",
         "   label          : betamax beta.example alphabeta"},
        {"   name           : HD:beta", "   name           : HD:@"},
    };
    for (const Case& c : cases) {
        // As the cases show, the server name is matched regardless of case and replaced by "@"
        // only where it stands as a whole value or field. A "4\" length prefix before the name
        // becomes "1\", while a "14\" prefix is kept. Words that merely contain the name, such as
        // betamax and alphabeta, stay as they are, and text already holding "@" comes back
        // unchanged.
        EXPECT_EQ(ComparableDefinition(c.text, "beta"), c.expected) << c.text;
    }
}

TEST(PlanOutput, json_escapes_every_byte_that_needs_it) {
    SetupPlan plan;
    plan.setupFolder = "/s/";
    plan.server = "beta";
    plan.objects.push_back(
        {"FILTERS", "filter", "a\"b\\c\n\xe9", ObjectState::Different, ObjectAction::Refuse});
    plan.data.push_back({"data\\F_0.qzx", "F", '2', 3, 1, 2, 0, 1, 0, 0, ""});
    EXPECT_EQ(PlanJson(plan),
              "{\"setup\":\"/s/\",\"server\":\"beta\",\"objects\":[{\"file\":\"FILTERS\",\"kind\":"
              "\"filter\",\"name\":\"a\\\"b\\\\c\\u000a\\u00e9\",\"state\":\"different\","
              "\"action\":\"refuse\"}],\"data\":[{\"file\":\"data\\\\F_0.qzx\",\"form\":\"F\","
              "\"duplicateOption\":2,\"records\":3,\"existingIds\":1,\"keptIds\":2,\"newIds\":0,"
              "\"rejected\":1,\"replaced\":0,\"updated\":0,\"refusal\":null}],"
              "\"filtersSwitched\":[],\"refused\":1,\"rejected\":1}\n");
}

}  // namespace
