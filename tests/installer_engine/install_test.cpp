// The Install command end to end: setups built by the creator's engine from a demo source server,
// installed on fresh stand-in target servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "Imports.h"
#include "ProgressText.h"
#include "SetupPaths.h"
#include "IntegrityRecord.h"
#include "Manifest.h"
#include "SetupFile.h"
#include "ServerFixture.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;
using namespace qz::testing;

namespace {

const char* const kSource = "alpha";
const int kSourcePort = 2020;
const char* const kSourceUser = "Demo";
const char* const kSourcePassword = "demo-secret";
const int kTargetPort = 3030;
const char* const kTargetUser = "Admin";
const char* const kTargetPassword = "target-secret";

const char* const kFinished = "Setup has finished copying data to your Mendara system.";
const char* const kFinishedWithErrors =
    "Setup has finished, but some steps failed. See the messages below.";

// A setup copy changed on purpose gets a new integrity record, as if it had been built that way.
void Reseal(const std::string& setup) {
    std::string error;
    // Throws instead of returning false, so a test that edits a setup copy stops at once when the
    // record cannot be rewritten, rather than later on an integrity refusal.
    if (!qz::WriteIntegrityRecord(setup, &error)) throw std::runtime_error(error);
}

std::string FirstLine(const std::string& rows) {
    // Returns an empty string when the query gives no rows, so callers can compare with "" or "0"
    // without indexing an empty vector; a non-empty result is split into lines twice.
    return Lines(rows).empty() ? std::string() : Lines(rows)[0];
}

// The demo source, built once: its packing list, its application, the regular forms of the
// packing list that hold records, and one setup of each kind.
struct Demo {
    // The name on the first line of the kLargestPackingList query's result, or empty when it gives
    // no rows.
    std::string packingList;
    std::string application;
    std::vector<std::string> dataForms;  // regular forms with records, "Group" first if it has any
    std::string packingListSetup;        // with every data form, option 5
    // Built with only the kind, name, target server, user and replaceObjects set; every other
    // field keeps SetupRequest's defaults.
    std::string applicationSetup;
};

// Every data form gets the same duplicate option character. TheDemo builds with '5', and
// SetDuplicateOption later rewrites that character in setup copies.
qz::SetupRequest PackingListRequest(const Demo& demo, char option) {
    qz::SetupRequest request;
    request.containerKind = qz::ContainerKind::PackingList;
    request.containerName = demo.packingList;
    // Rows follow the order of dataForms, so the "Group" data row comes first whenever Group has
    // records.
    for (const std::string& form : demo.dataForms) request.dataRows.push_back({form, option});
    request.targetServer = "beta";
    request.targetPort = std::to_string(kTargetPort);
    request.targetUser = kTargetUser;
    request.replaceObjects = 1;
    request.deleteExtraFields = 0;
    request.conflictingTypes = 2;
    request.disableFilters = 1;
    request.title = "Service Desk";
    return request;
}

const Demo& TheDemo() {
    // A function-local static, so the source server and both setups are built on the first call
    // only and shared by every test in the process. If the lambda throws, the next call tries the
    // whole build again.
    static const Demo demo = [] {
        Demo made;
        CreateServer(kSource, kSourcePort, kSourceUser, kSourcePassword);
        // When the demo content cannot be loaded, the exception reaches every test through SetUp.
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        if (!loaded.ok) throw std::runtime_error("demo content: " + loaded.message);
        made.packingList = FirstLine(Sql(kSource, kLargestPackingList));
        // The first container of containerType 2 on the source becomes the application that the
        // second setup is built from.
        made.application =
            FirstLine(Sql(kSource, "SELECT name FROM qzcontainer WHERE containerType = 2"));
        // Quoted with SqlStringLiteral, so a name that holds quotes stays one SQL literal in the
        // query below.
        std::string literal = qz::SqlStringLiteral(made.packingList);
        // Lists the forms of schemaType 1 that the packing list's container refers to with
        // referenceType 2, joining the container, its references and the schemas.
        for (const std::string& form : Lines(
                 Sql(kSource,
                     "SELECT c.name FROM qzschema c, qzcontainer a, qzreference b WHERE a.name = " +
                         literal +
                         " AND b.containerId = a.containerId AND b.referenceType = 2 AND "
                         "c.schemaId = b.referenceObjId AND c.schemaType = 1"))) {
            // Forms without records are left out, so every entry of dataForms has records the
            // tests can compare between source and target.
            if (RecordCount(kSource, form) > 0) made.dataForms.push_back(form);
        }
        // stable_partition moves "Group" to the front and keeps the other forms in query order;
        // for example {A, Group, B} becomes {Group, A, B}.
        std::stable_partition(made.dataForms.begin(), made.dataForms.end(),
                              [](const std::string& form) { return form == "Group"; });
        // Built once against the source with option '5' for every data row; tests that need
        // another option copy this setup and edit its manifest.
        made.packingListSetup = BuildSetup(PackingListRequest(made, '5'), kSource, kSourcePort,
                                           kSourceUser, kSourcePassword);
        qz::SetupRequest application;
        application.containerKind = qz::ContainerKind::Application;
        application.containerName = made.application;
        application.targetServer = "beta";
        application.targetUser = kTargetUser;
        application.replaceObjects = 1;
        made.applicationSetup =
            BuildSetup(application, kSource, kSourcePort, kSourceUser, kSourcePassword);
        return made;
    }();
    return demo;
}

// A fresh target server per test, named after it.
class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first SetUp of the run pays for building the demo; every later test reuses it.
        demo_ = &TheDemo();
        // The counter is shared by all InstallTest tests in the process, so targets are named
        // beta1, beta2 and so on, and no test meets the server of an earlier test. Tests that need
        // a fresh target partway through call CreateServer again with the same name.
        static int targets = 0;
        target_ = "beta" + std::to_string(++targets);
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
    }

    // Defaults to the target's real password. The wrong-login test builds its own LoginValues
    // instead.
    LoginValues Login(const std::string& password = kTargetPassword) const {
        return {target_, std::to_string(kTargetPort), kTargetUser, password};
    }

    // The records of a form, one line per record, in request-ID order.
    std::vector<std::string> Records(const std::string& server, const std::string& form) const {
        // ORDER BY C1 makes the source and target listings comparable line by line whatever their
        // storage order. FormTable looks up the form's table on that particular server.
        return Lines(Sql(server, "SELECT * FROM " + FormTable(server, form) + " ORDER BY C1"));
    }

    std::set<std::string> EnabledFilters(const std::string& server) const {
        std::vector<std::string> names =
            Lines(Sql(server, "SELECT name FROM filter WHERE enable = 1"));
        // A set, so comparisons ignore the order in which the server returns the names.
        return {names.begin(), names.end()};
    }

    // What a target holds: forms, workflow, containers and every form's records.
    std::string Contents(const std::string& server) const {
        std::string contents;
        // Definitions, filter enable states and containers, each sorted by name, so two equal
        // targets give equal text.
        for (const char* sql : {"SELECT name, schemaType FROM qzschema ORDER BY name",
                                "SELECT name, enable FROM filter ORDER BY name",
                                "SELECT name, containerType FROM qzcontainer ORDER BY name"}) {
            contents += Sql(server, sql);
        }
        // Only forms of schemaType 1 get their records appended, each after a line with its name,
        // so a difference in any single record changes the result.
        for (const std::string& form :
             Lines(Sql(server, "SELECT name FROM qzschema WHERE schemaType = 1 ORDER BY name"))) {
            contents += form + "\n" +
                        Sql(server, "SELECT * FROM " + FormTable(server, form) + " ORDER BY C1");
        }
        return contents;
    }

    const Demo* demo_ = nullptr;
    std::string target_;
};

}  // namespace

TEST_F(InstallTest, packing_list_setup_installs_definitions_and_records) {
    RecordingInstallerWindow window;
    // On failure the message log is printed, which is where the installer writes each step's
    // errors.
    InstallOutcome outcome = InstallSetup(demo_->packingListSetup, Login(), window);
    ASSERT_EQ(outcome, InstallOutcome::Finished) << window.messageLog;
    EXPECT_EQ(window.statusText, kFinished);
    EXPECT_EQ(window.page, InstallerPage::Messages);
    EXPECT_TRUE(window.completePictureShown);
    // Neither the busy picture nor the warning picture may remain after a clean finish.
    EXPECT_FALSE(window.busyPictureShown || window.warningPictureShown);
    EXPECT_FALSE(window.installEnabled);
    EXPECT_TRUE(window.exitSetupEnabled && window.aboutEnabled);
    EXPECT_EQ(window.cursor, InstallerCursor::Arrow);
    EXPECT_TRUE(window.messageBoxes.empty());

    // Without this guard, the loop below would pass trivially on a demo with no data forms.
    ASSERT_FALSE(demo_->dataForms.empty());
    for (const std::string& form : demo_->dataForms) {
        // Whole rows are compared, request IDs included, so the records must arrive with the IDs
        // they had on the source.
        EXPECT_EQ(Records(target_, form), Records(kSource, form)) << form;
    }
    // The packing list's container must exist on the target under the same name.
    EXPECT_NE(Sql(target_, "SELECT name FROM qzcontainer WHERE name = " +
                               qz::SqlStringLiteral(demo_->packingList)),
              "");
}

TEST_F(InstallTest, packing_list_steps_run_in_order_with_their_status_texts) {
    RecordingInstallerWindow window;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
        << window.messageLog;
    InstallerState state;
    state.installerFolder = demo_->packingListSetup;
    // Reads the setup's own manifest, so the expected steps follow what this setup holds: every
    // non-empty setting adds one status line.
    ASSERT_TRUE(ReadInstallerSettings(state));
    const InstallerSettings& s = state.settings;

    // Two login lines that differ only in the case of "Login"; both are expected, in this order.
    std::vector<std::string> expected = {"Attempting to login to Mendara.....",
                                         "Attempting to Login to Mendara....."};
    if (!EnabledFilters(kSource).empty()) expected.push_back("Disabling Filters.....");
    // Adds the status text only when the manifest value is non-empty.
    auto step = [&](const std::string& value, const char* text) {
        if (!value.empty()) expected.push_back(text);
    };
    step(s.formsGroup, "Importing Group form.....");
    step(s.dataFileGroup, "Importing Group form data.....");
    // "Updating Group form" is expected only when the setup has both a Group form file and Group
    // data; an empty data value passes "" and skips the step.
    step(s.dataFileGroup.empty() ? "" : s.formsGroup, "Updating Group form.....");
    step(s.formsCurrency, "Importing Currency form.....");
    step(s.dataFileCurrency, "Importing QZ System Currency Codes form data.....");
    step(s.formsRegular, "Importing Regular forms.....");
    step(s.formsJoin, "Importing Join forms.....");
    step(s.formsOther, "Importing other forms.....");
    step(s.activeLinks, "Importing Active Links.....");
    step(s.filters, "Importing Filters.....");
    step(s.escalations, "Importing Escalations.....");
    step(s.containers, "Importing Containers.....");
    step(s.menus, "Importing Menus.....");
    step(s.packingList, "Importing Packing List.....");
    if (!s.dataFiles.empty()) {
        // i runs from 0 to size inclusive, so the data status is expected size + 1 times; for
        // example, three data files give four lines.
        for (size_t i = 0; i <= s.dataFiles.size(); ++i)
            expected.push_back("Preparing to import data....");
    }
    if (!EnabledFilters(kSource).empty()) expected.push_back("Enabling Filters.....");
    expected.push_back(kFinished);
    // The target starts without filters, so the filter steps depend on what the setup enabled.
    std::vector<std::string> seen = window.statusLines;
    // The filter lines are dropped from both seen and expected, so the comparison covers the order
    // of every other step no matter what the target held.
    seen.erase(std::remove(seen.begin(), seen.end(), "Disabling Filters....."), seen.end());
    seen.erase(std::remove(seen.begin(), seen.end(), "Enabling Filters....."), seen.end());
    expected.erase(std::remove(expected.begin(), expected.end(), "Disabling Filters....."),
                   expected.end());
    expected.erase(std::remove(expected.begin(), expected.end(), "Enabling Filters....."),
                   expected.end());
    EXPECT_EQ(seen, expected);
    // These two checks make sure the Group steps above were really exercised and not skipped for
    // empty settings.
    EXPECT_FALSE(s.formsGroup.empty());
    EXPECT_FALSE(s.dataFileGroup.empty()) << "the demo's packing list carries the Group records";

    // The window's first moves: wait cursor, buttons off, busy picture, messages page.
    std::vector<std::string> opening(window.calls.begin(), window.calls.begin() + 8);
    // Compares the first eight recorded window calls, which must come before any step's status
    // text.
    EXPECT_EQ(opening, (std::vector<std::string>{
                           "cursor Wait", "button About disabled", "button ExitSetup disabled",
                           "button Install disabled", "picture Busy shown",
                           "picture Complete hidden", "picture Warning hidden", "page Messages"}));
}

TEST_F(InstallTest, application_setup_installs_the_application) {
    RecordingInstallerWindow window;
    ASSERT_EQ(InstallSetup(demo_->applicationSetup, Login(), window), InstallOutcome::Finished)
        << window.messageLog;
    // An application setup has a single import step between the login lines and the finish.
    EXPECT_EQ(window.statusLines,
              (std::vector<std::string>{"Attempting to login to Mendara.....",
                                        "Attempting to Login to Mendara.....",
                                        "Installing application.....", kFinished}));
    EXPECT_NE(Sql(target_, "SELECT name FROM qzcontainer WHERE name = " +
                               qz::SqlStringLiteral(demo_->application)),
              "");
}

TEST_F(InstallTest, filters_enabled_before_are_disabled_during_the_data_and_enabled_after) {
    // The first install brings the filters. The second one's setup carries no filter file, so the
    // filters it finds enabled must be off while its records arrive and on again afterwards.
    RecordingInstallerWindow first;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), first), InstallOutcome::Finished)
        << first.messageLog;
    // After the first install, the enable states are the ones the setup's filter file gave.
    std::set<std::string> enabledBefore = EnabledFilters(target_);
    ASSERT_FALSE(enabledBefore.empty());
    std::set<std::string> disabledBefore;
    for (const std::string& name :
         Lines(Sql(target_, "SELECT name FROM filter WHERE enable = 0"))) {
        disabledBefore.insert(name);
    }
    // Filters that are off are needed to prove that the later re-enabling restores only the
    // filters that were on.
    ASSERT_FALSE(disabledBefore.empty()) << "the demo has filters that are off";

    std::string setup = CopySetup(demo_->packingListSetup, "no_filters");
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    // Matched with its padded key text. The erase runs through the line's "\r\n" (find + 2), so
    // the whole FILTERS line disappears and the copy imports no filter file.
    size_t at = manifest.find("FILTERS           : ");
    ASSERT_NE(at, std::string::npos);
    manifest.erase(at, manifest.find("\r\n", at) + 2 - at);
    WriteBytes(setup + "QZInstaller.ini", manifest);
    // Without resealing, the edited manifest would no longer match the copy's integrity record.
    Reseal(setup);

    RecordingInstallerWindow window;
    std::vector<std::set<std::string>> enabledDuringData;
    // onCall sees every window call. On each "Preparing to import data...." status it snapshots
    // the enabled filters, which is the moment records are about to arrive.
    window.onCall = [&](const std::string& call) {
        if (call == "status Preparing to import data....") {
            enabledDuringData.push_back(EnabledFilters(target_));
        }
    };
    ASSERT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::Finished) << window.messageLog;
    ASSERT_FALSE(enabledDuringData.empty());
    // Every snapshot must be empty: no filter is active while records are imported.
    for (const std::set<std::string>& enabled : enabledDuringData) EXPECT_TRUE(enabled.empty());
    // Afterwards exactly the filters enabled before are on again, and the ones that were off stay
    // off.
    EXPECT_EQ(EnabledFilters(target_), enabledBefore);
    auto seen = [&](const char* text) {
        return std::count(window.statusLines.begin(), window.statusLines.end(), text);
    };
    // Each filter step happens once per install, not once per data file.
    EXPECT_EQ(seen("Disabling Filters....."), 1);
    EXPECT_EQ(seen("Enabling Filters....."), 1);

    // A setup that imports its filters enabled has them active while its records arrive.
    RecordingInstallerWindow withFilters;
    std::vector<std::set<std::string>> enabledWithFilters;
    withFilters.onCall = [&](const std::string& call) {
        if (call == "status Preparing to import data....") {
            enabledWithFilters.push_back(EnabledFilters(target_));
        }
    };
    // The original setup carries its FILTERS file, and the last snapshot equals enabledBefore:
    // filters imported enabled stay active during its data.
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), withFilters),
              InstallOutcome::Finished);
    ASSERT_FALSE(enabledWithFilters.empty());
    EXPECT_EQ(enabledWithFilters.back(), enabledBefore);
    EXPECT_EQ(EnabledFilters(target_), enabledBefore);
}

TEST_F(InstallTest, installing_twice_with_replace_gives_the_same_target) {
    RecordingInstallerWindow first;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), first), InstallOutcome::Finished)
        << first.messageLog;
    std::string once = Contents(target_);
    RecordingInstallerWindow second;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), second), InstallOutcome::Finished)
        << second.messageLog;
    // A second install with replace on must leave every definition, state and record as the first
    // one did.
    EXPECT_EQ(Contents(target_), once);
}

TEST_F(InstallTest, without_replace_existing_objects_are_reported_and_kept) {
    RecordingInstallerWindow first;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), first), InstallOutcome::Finished);
    // Switch a filter off on the target: replacing would bring the setup's state back.
    std::string table = Sql(target_, "SELECT name FROM filter WHERE enable = 1 ORDER BY name");
    ASSERT_FALSE(table.empty());
    std::string filter = FirstLine(table);
    WriteSql(target_, "UPDATE filter SET enable = 0 WHERE name = " + qz::SqlStringLiteral(filter));

    std::string setup = CopySetup(demo_->packingListSetup, "no_replace");
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    // "REPLACEOBJECTS    : " is 20 characters long, so index at + 20 is the '1' that becomes '0'.
    size_t at = manifest.find("REPLACEOBJECTS    : 1");
    ASSERT_NE(at, std::string::npos);
    manifest[at + 20] = '0';
    WriteBytes(setup + "QZInstaller.ini", manifest);
    Reseal(setup);

    RecordingInstallerWindow window;
    // Objects that already exist and are not replaced are reported as errors, hence
    // FinishedWithErrors rather than Finished.
    EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::FinishedWithErrors);
    EXPECT_EQ(window.statusText, kFinishedWithErrors);
    // A failed step never ends under the check mark.
    EXPECT_TRUE(window.warningPictureShown);
    EXPECT_FALSE(window.completePictureShown || window.busyPictureShown);
    EXPECT_NE(window.messageLog.find("MESSAGE_TYPE - ERROR"), std::string::npos);
    // The filter keeps the target's value 0, so the existing object was left in place.
    EXPECT_EQ(FirstLine(Sql(target_, "SELECT enable FROM filter WHERE name = " +
                                         qz::SqlStringLiteral(filter))),
              "0");

    RecordingInstallerWindow replacing;
    // The original setup with replace on brings the setup's enable = 1 back.
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), replacing), InstallOutcome::Finished)
        << replacing.messageLog;
    EXPECT_EQ(FirstLine(Sql(target_, "SELECT enable FROM filter WHERE name = " +
                                         qz::SqlStringLiteral(filter))),
              "1");
}

TEST_F(InstallTest, failures_do_not_stop_the_run) {
    std::string setup = CopySetup(demo_->packingListSetup, "failures");
    InstallerState state;
    state.installerFolder = setup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    // At least one data file is needed, because the first one is removed below.
    ASSERT_GE(state.settings.dataFiles.size(), 1u);
    // A missing data file, a corrupt filter file, and a menu file outside the folder.
    qz::DataReference missing;
    // ManifestText gives the manifest's text for the first DATAFILE entry, and SplitDataReference
    // splits it into file path and form name.
    ASSERT_TRUE(qz::SplitDataReference(ManifestText(setup, state.settings.dataFiles[0]), missing));
    std::string missingPath = missing.filePath;
    // Manifest paths use backslashes; they are turned into '/' to name the file on this system.
    std::replace(missingPath.begin(), missingPath.end(), '\\', '/');
    fs::remove(setup + missingPath);
    ASSERT_FALSE(state.settings.filters.empty());
    std::string filters = ReadBytes(setup + "struct/filters.def");
    // The first half of the file followed by a bogus "begin nonsense" block.
    WriteBytes(setup + "struct/filters.def",
               filters.substr(0, filters.size() / 2) + "\r\nbegin nonsense\r\n");
    ASSERT_FALSE(state.settings.menus.empty());
    // The setup path ends in '/', so two parent_path calls give the folder that holds the setup
    // folder, the place "..\menus.def" names. The file really exists there, so the skip in the log
    // comes from the ".." check and not from a missing file.
    fs::copy_file(setup + "struct/menus.def",
                  fs::path(setup).parent_path().parent_path() / "menus.def",
                  fs::copy_options::overwrite_existing);
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    size_t at = manifest.find("MENUS             : struct\\menus.def");
    ASSERT_NE(at, std::string::npos);
    // The padded key plus "struct\menus.def" spans 36 characters (20 + 16).
    manifest.replace(at, 36, "MENUS             : ..\\menus.def");
    WriteBytes(setup + "QZInstaller.ini", manifest);
    // A setup from a build without an integrity record: its damage shows only as failed steps.
    fs::remove(setup + qz::kIntegrityRecordFileName);

    RecordingInstallerWindow window;
    EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::FinishedWithErrors);
    EXPECT_EQ(window.statusText, kFinishedWithErrors);
    const std::string& log = window.messageLog;
    // The integrity note must open the log, at offset 0, before any step's message.
    EXPECT_EQ(
        log.find("This setup has no integrity record (QZInstaller.sha256): its files were not "
                 "verified.\r\n"),
        0u)
        << log;
    // The message quotes the path in the manifest's backslash form.
    EXPECT_NE(log.find("Skipped DATAFILE: the file \"" + missing.filePath + "\" cannot be opened"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Skipped MENUS: the path \"..\\menus.def\" has a \"..\" component."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("MESSAGE_TYPE - ERROR"), std::string::npos) << log;
    // The corrupt file imported nothing; every other step still ran.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
    EXPECT_TRUE(Lines(Sql(target_, "SELECT name FROM qzcontainer WHERE name = " +
                                       qz::SqlStringLiteral(demo_->packingList)))
                    .size() == 1);
    // Starts at the second data form and skips the form whose data file was removed; every other
    // form must still match the source.
    for (size_t i = 1; i < demo_->dataForms.size(); ++i) {
        if (missing.formName == demo_->dataForms[i]) continue;
        EXPECT_EQ(Records(target_, demo_->dataForms[i]), Records(kSource, demo_->dataForms[i]));
    }
}

TEST_F(InstallTest, a_wrong_login_stops_before_the_imports) {
    struct Case {
        const char* name;
        LoginValues login;
        const char* lastMessage;  // TARGET stands for the target's name
    } cases[] = {
        {"wrong password",
         {"", "3030", "Admin", "wrong"},
         "Unable to login to the server.\nERROR 623: Authentication failed: the user name or the "
         "password is not valid (user \"Admin\" on server TARGET)"},
        {"unknown user",
         {"", "3030", "Nobody", kTargetPassword},
         "Unable to login to the server.\nERROR 623: Authentication failed: the user name or the "
         "password is not valid (user \"Nobody\" on server TARGET)"},
        {"unknown server",
         {"gamma", "3030", "Admin", kTargetPassword},
         "Unable to login to the server.\nERROR 90: Cannot establish a network connection to the "
         "QZ "
         "System server: no server of this name is known (gamma)"},
        {"password over 30",
         {"", "3030", "Admin", std::string(31, 'p')},
         "The password is longer than 30 characters, which the QZ System does not accept. Check "
         "the password and try again."},
    };
    for (Case& c : cases) {
        // An empty server in a case stands for the target, whose name is known only at run time.
        if (c.login.server.empty()) c.login.server = target_;
        RecordingInstallerWindow window;
        EXPECT_EQ(InstallSetup(demo_->packingListSetup, c.login, window), InstallOutcome::Stopped)
            << c.name;
        ASSERT_FALSE(window.messageBoxes.empty()) << c.name;
        std::string expected = c.lastMessage;
        const size_t placeholder = expected.find("TARGET");
        // "TARGET" is 6 characters and is replaced by the target's actual name.
        if (placeholder != std::string::npos) expected.replace(placeholder, 6, target_);
        EXPECT_EQ(window.messageBoxes.back(), expected) << c.name;
        // A stopped run returns to the login page with every button enabled again and the busy
        // picture still shown.
        EXPECT_EQ(window.page, InstallerPage::Login) << c.name;
        EXPECT_TRUE(window.installEnabled && window.exitSetupEnabled && window.aboutEnabled)
            << c.name;
        EXPECT_TRUE(window.busyPictureShown && !window.completePictureShown) << c.name;
        EXPECT_EQ(window.cursor, InstallerCursor::Arrow) << c.name;
        // Only the signature check's line, which comes before the login: the demo is unsigned.
        EXPECT_EQ(window.messageLog,
                  "Warning: this setup is not signed (it has no QZInstaller.sig): who built it was "
                  "not verified.\r\n")
            << c.name;
    }
    // The long password is refused before the client library is called at all.
    RecordingInstallerWindow refused;
    // The outcome is ignored here; only the status lines and the target's state are checked.
    InstallSetup(demo_->packingListSetup, {target_, "3030", "Admin", std::string(31, 'p')},
                 refused);
    // Only the first login line appears, so the second login attempt never started.
    EXPECT_EQ(refused.statusLines, std::vector<std::string>{"Attempting to login to Mendara....."});
    // Nothing reached the target.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
}

TEST_F(InstallTest, an_empty_or_zero_port_keeps_the_servers_own_port) {
    // Each of these port texts must still reach a finish; the short application setup keeps the
    // loop quick.
    for (const char* port : {"", "0", "abc"}) {
        RecordingInstallerWindow window;
        LoginValues login = Login();
        login.port = port;
        EXPECT_EQ(InstallSetup(demo_->applicationSetup, login, window), InstallOutcome::Finished)
            << "port \"" << port << "\": " << window.messageLog;
    }
}

TEST_F(InstallTest, a_wrong_port_stops_before_the_imports) {
    RecordingInstallerWindow window;
    LoginValues login = Login();
    login.port = "4040";
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, login, window), InstallOutcome::Stopped);
    ASSERT_FALSE(window.messageBoxes.empty());
    const std::string& last = window.messageBoxes.back();
    // Either refusal is accepted: a login error or a failure to set the port.
    EXPECT_TRUE(last.rfind("Unable to login to the server.\nERROR ", 0) == 0 ||
                last == "Could not set the server port.")
        << last;
    EXPECT_EQ(window.page, InstallerPage::Login);
    // No filter reached the target, so the run stopped before the imports.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
}

TEST_F(InstallTest, an_unknown_setup_type_imports_nothing_and_says_so) {
    std::string setup = CopySetup(demo_->packingListSetup, "lower_case_type");
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    // Matched with its "\r\n", so only a value that ends a line is hit; 11 is the length of
    // "PACKINGLIST".
    size_t at = manifest.find("PACKINGLIST\r\n");
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at, 11, "packinglist");
    WriteBytes(setup + "QZInstaller.ini", manifest);
    Reseal(setup);
    RecordingInstallerWindow window;
    EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::FinishedWithErrors);
    EXPECT_NE(window.messageLog.find("the setup type \"packinglist\" is neither"),
              std::string::npos);
    // The type is refused as a whole, so not even the filters are imported.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
}

namespace {

// Sets the duplicate option of every data reference of a setup's manifest.
void SetDuplicateOption(const std::string& setup, char option) {
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    size_t line = 0;
    while (line < manifest.size()) {
        // Manifest lines end in "\r\n"; the last line may lack one, and then it runs to the end of
        // the text.
        size_t end = manifest.find("\r\n", line);
        if (end == std::string::npos) end = manifest.size();
        if (manifest.compare(line, 8, "DATAFILE") == 0) {
            // Searching back from the line's end finds its last '/'. The check last > line + 1
            // also rules out a '/' from an earlier line, and the character just before that slash
            // is the one overwritten with the option.
            size_t last = manifest.rfind('/', end);
            if (last != std::string::npos && last > line + 1) manifest[last - 1] = option;
        }
        // Skips the "\r\n" to reach the start of the next line.
        line = end + 2;
    }
    WriteBytes(setup + "QZInstaller.ini", manifest);
    Reseal(setup);
}

// The first column of a record, other than its request ID, that holds text; set to a new value.
std::string ChangeOneTextValue(const std::string& server, const std::string& table,
                               const std::string& requestId, const std::string& value) {
    // Opens the server's database file, named server + ".qzdb" in ServerDirectory, to find a
    // column by the type of the value it stores.
    fs::path file = fs::path(qz::platform::ServerDirectory()) / (server + ".qzdb");
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* row = nullptr;
    std::string sql = "SELECT * FROM " + table + " WHERE C1 = ?";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &row, nullptr);
    // SQLITE_TRANSIENT makes SQLite keep its own copy of the bound text.
    sqlite3_bind_text(row, 1, requestId.c_str(), -1, SQLITE_TRANSIENT);
    std::string column;
    // Only the record with that request ID is read. If no row or no text column is found, column
    // stays empty and the function throws.
    if (sqlite3_step(row) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(row); ++i) {
            std::string name = sqlite3_column_name(row, i);
            // sqlite3_column_type reports the type stored in this row, so a column that holds NULL
            // here is passed over.
            if (name != "C1" && sqlite3_column_type(row, i) == SQLITE_TEXT) {
                column = name;
                break;
            }
        }
    }
    sqlite3_finalize(row);
    sqlite3_close(db);
    if (column.empty()) throw std::runtime_error("no text value in " + table);
    // The change itself goes through WriteSql, after the handle used for the lookup is closed.
    WriteSql(server, "UPDATE " + table + " SET " + column + " = " + qz::SqlStringLiteral(value) +
                         " WHERE C1 = " + qz::SqlStringLiteral(requestId));
    return column;
}

}  // namespace

TEST_F(InstallTest, each_duplicate_option_on_a_target_that_holds_some_records) {
    ASSERT_FALSE(demo_->dataForms.empty());
    // The data form with the most records.
    std::string form =
        *std::max_element(demo_->dataForms.begin(), demo_->dataForms.end(),
                          [](const std::string& a, const std::string& b) {
                              return RecordCount(kSource, a) < RecordCount(kSource, b);
                          });
    const int total = RecordCount(kSource, form);
    // At least 4 records, so deleting half leaves records both deleted and kept, and one of the
    // kept ones is changed.
    ASSERT_GE(total, 4);
    const std::vector<std::string> sourceRecords = Records(kSource, form);

    struct Case {
        char option;
        bool keepsTargetValue;  // the record changed on the target keeps its value
        bool addsAll;           // every record of the file is added (kept ones too, with new IDs)
        bool failure;           // the server reports the duplicates as an error
    } cases[] = {
        {'1', true, true, false},   {'2', true, false, true},   {'3', true, true, false},
        {'4', false, false, false}, {'5', false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("option ") + c.option);
        // Re-creates the target under the same name, so each option starts from a fresh server
        // holding one full install.
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
        RecordingInstallerWindow prepare;
        ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), prepare), InstallOutcome::Finished)
            << prepare.messageLog;
        // The target loses the first half of the form's records and changes the last one.
        std::string table = FormTable(target_, form);
        // For example, with total 10 the 5 lowest request IDs are deleted and 5 are kept.
        int deleted = total / 2;
        WriteSql(target_, "DELETE FROM " + table + " WHERE C1 IN (SELECT C1 FROM " + table +
                              " ORDER BY C1 LIMIT " + std::to_string(deleted) + ")");
        // The highest request ID left on the target; its record gets the changed text value.
        std::string lastId =
            Lines(Sql(target_, "SELECT C1 FROM " + table + " ORDER BY C1 DESC LIMIT 1"))[0];
        std::string column = ChangeOneTextValue(target_, table, lastId, "changed on the target");
        const int kept = total - deleted;

        std::string setup = CopySetup(demo_->packingListSetup, std::string("option_") + c.option);
        SetDuplicateOption(setup, c.option);
        RecordingInstallerWindow window;
        InstallOutcome outcome = InstallSetup(setup, Login(), window);
        EXPECT_NE(outcome, InstallOutcome::Stopped);
        EXPECT_EQ(outcome == InstallOutcome::FinishedWithErrors, c.failure) << window.messageLog;
        // With addsAll, the example gives 5 + 10 = 15 records; otherwise 10, meaning the deleted
        // records return and the kept ones are not doubled.
        EXPECT_EQ(RecordCount(target_, form), c.addsAll ? kept + total : total);
        std::string value =
            FirstLine(Sql(target_, "SELECT " + column + " FROM " + table +
                                       " WHERE C1 = " + qz::SqlStringLiteral(lastId)));
        if (c.keepsTargetValue) {
            EXPECT_EQ(value, "changed on the target");
        } else {
            EXPECT_NE(value, "changed on the target");
            // When the target's value is not kept, the whole form must equal the source again, IDs
            // included.
            EXPECT_EQ(Records(target_, form), sourceRecords);
        }
    }
}

// Every data file is counted as the server stores it: named at once, a count that only grows to
// its total, and a summary that stays; refused records count as gone through, a failed call leaves
// no summary.
TEST_F(InstallTest, each_data_file_shows_its_count_and_ends_with_a_summary) {
    // Per form, the reports in order and the summary that ended them.
    auto reportsOf = [](const RecordingInstallerWindow& window, const std::string& form) {
        // One form's reports, in the order the window received them.
        std::vector<RecordingInstallerWindow::ProgressReport> reports;
        for (const auto& report : window.progressReports) {
            if (report.form == form) reports.push_back(report);
        }
        return reports;
    };
    auto expectCountedToTheEnd = [&](const RecordingInstallerWindow& window) {
        // Exactly one summary per data form.
        EXPECT_EQ(window.progressEnds.size(), demo_->dataForms.size());
        for (const std::string& form : demo_->dataForms) {
            SCOPED_TRACE(form);
            const auto reports = reportsOf(window, form);
            // At least the opening report and one counted report.
            ASSERT_GE(reports.size(), 2u);
            // The opening report names the form with 0 of 0 records.
            EXPECT_EQ(reports.front().done, 0u);
            EXPECT_EQ(reports.front().total, 0u);
            const uint64_t total = static_cast<uint64_t>(RecordCount(kSource, form));
            for (size_t i = 1; i < reports.size(); ++i) {
                // Every later report carries the source's record count as its total, and done
                // never goes down.
                EXPECT_EQ(reports[i].total, total);
                EXPECT_GE(reports[i].done, reports[i - 1].done);
            }
            EXPECT_EQ(reports.back().done, total);
            // The summary starts with the form, the count as GroupedCount formats it and " records
            // in ", and ends with ')'; exactly one such summary must exist per form.
            const std::string start = form + ": " + qz::GroupedCount(total) + " records in ";
            EXPECT_EQ(std::count_if(window.progressEnds.begin(), window.progressEnds.end(),
                                    [&](const std::string& summary) {
                                        return summary.rfind(start, 0) == 0 &&
                                               summary.back() == ')';
                                    }),
                      1)
                << ::testing::PrintToString(window.progressEnds);
        }
    };
    ASSERT_FALSE(demo_->dataForms.empty());
    RecordingInstallerWindow first;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), first), InstallOutcome::Finished)
        << first.messageLog;
    expectCountedToTheEnd(first);

    // Option 2 on a target that holds every record already: all of them refused.
    std::string refusing = CopySetup(demo_->packingListSetup, "progress_refused");
    SetDuplicateOption(refusing, '2');
    RecordingInstallerWindow again;
    // The recording window answers any question it is asked with true.
    again.questionAnswer = true;
    // The target already holds every record, so option 2 makes the run end with errors, yet each
    // count must still reach its total.
    ASSERT_EQ(InstallSetup(refusing, Login(), again), InstallOutcome::FinishedWithErrors)
        << again.messageLog;
    expectCountedToTheEnd(again);

    // A form neither the target nor the setup has: the install is refused before any import, so
    // nothing is counted.
    std::string missingForm = CopySetup(demo_->packingListSetup, "progress_missing_form");
    InstallerState state;
    state.installerFolder = missingForm;
    ASSERT_TRUE(ReadInstallerSettings(state));
    ASSERT_FALSE(state.settings.dataFiles.empty());
    std::string manifest = ReadBytes(missingForm + "QZInstaller.ini");
    // The last DATAFILE entry's text is located in the raw manifest so that its form name can be
    // edited in place.
    const std::string reference = ManifestText(missingForm, state.settings.dataFiles.back());
    const size_t at = manifest.find(reference);
    ASSERT_NE(at, std::string::npos);
    // Replaces everything after the reference's last '/' with "No Such Form", leaving the path and
    // option in front untouched.
    manifest.replace(at + reference.rfind('/') + 1, reference.size() - reference.rfind('/') - 1,
                     "No Such Form");
    WriteBytes(missingForm + "QZInstaller.ini", manifest);
    Reseal(missingForm);
    // A fresh target lacks the form too, so the form exists nowhere.
    CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
    RecordingInstallerWindow failing;
    // Stopped before any import, and no summary is left behind.
    EXPECT_EQ(InstallSetup(missingForm, Login(), failing), InstallOutcome::Stopped);
    EXPECT_TRUE(failing.progressEnds.empty()) << failing.messageLog;
}

namespace {

// Sets a manifest line's value in a setup copy (the key text is the first 20 characters).
void SetManifestValue(const std::string& setup, const std::string& keyText,
                      const std::string& value) {
    std::string manifest = ReadBytes(setup + "QZInstaller.ini");
    // The first match anywhere in the manifest is taken.
    size_t at = manifest.find(keyText);
    if (at == std::string::npos) {
        // A missing key is appended as a new line with the manifest's "\r\n" ending.
        manifest += keyText + value + "\r\n";
    } else {
        size_t end = manifest.find("\r\n", at);
        // Replaces only the text between the key and the line's "\r\n".
        manifest.replace(at + keyText.size(), end - at - keyText.size(), value);
    }
    WriteBytes(setup + "QZInstaller.ini", manifest);
    Reseal(setup);
}

}  // namespace

TEST_F(InstallTest, conflicting_types_follow_the_manifest) {
    std::string otherForms = ReadBytes(demo_->packingListSetup + "struct/formsother.def");
    ASSERT_FALSE(otherForms.empty()) << "the demo's packing list carries a form of another type";
    // The same forms, declared with another form type, are on the target before the install.
    size_t typeLine = otherForms.find("schema-type");
    ASSERT_NE(typeLine, std::string::npos);
    // The first digit 3, 4 or 5 after the first "schema-type" is taken as the setup's type.
    size_t digit = otherForms.find_first_of("345", typeLine);
    ASSERT_NE(digit, std::string::npos);
    const char setupType = otherForms[digit];
    std::string conflicting = otherForms;
    // Every schema-type digit is set to one value that differs from setupType: '4' when the
    // setup's type is '5', otherwise '5'.
    for (size_t at = conflicting.find("schema-type"); at != std::string::npos;
         at = conflicting.find("schema-type", at + 1)) {
        size_t d = conflicting.find_first_of("345", at);
        conflicting[d] = setupType == '5' ? '4' : '5';
    }

    struct Case {
        const char* option;
        InstallOutcome outcome;
        bool typeReplaced;
    } cases[] = {
        {"0", InstallOutcome::FinishedWithErrors, false},
        {"1", InstallOutcome::Finished, false},
        {"2", InstallOutcome::Finished, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CONFLICTINGTYPES ") + c.option);
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
        // Logs in directly, so the conflicting forms can be put on the target before the install
        // runs.
        ApiControl control{};
        ApiStatusList status{};
        LogIn(control, status, target_, kTargetPort, kTargetUser, kTargetPassword);
        std::string text;
        // Carriage returns are removed from the text before it is imported.
        for (char ch : conflicting) {
            if (ch != '\r') text += ch;
        }
        ApiImportDefinitions(&control, nullptr, text.c_str(), 0, &status);
        uint32_t entries = status.numItems;
        ApiFreeStatusList(&status, 0);
        // The import must leave no status items, so the conflicting forms are really on the
        // target.
        ASSERT_EQ(entries, 0u);
        std::string before =
            Sql(target_, "SELECT name, schemaType FROM qzschema WHERE schemaType >= 3");
        ASSERT_NE(before, "");

        std::string setup =
            CopySetup(demo_->packingListSetup, std::string("conflicts_") + c.option);
        SetManifestValue(setup, "CONFLICTINGTYPES  : ", c.option);
        RecordingInstallerWindow window;
        EXPECT_EQ(InstallSetup(setup, Login(), window), c.outcome) << window.messageLog;
        std::string after =
            Sql(target_, "SELECT name, schemaType FROM qzschema WHERE schemaType >= 3");
        // Option 2 must give the source's types; otherwise the types stay as they were, with a
        // WARNING in the log when the run finishes and an ERROR when it finishes with errors.
        if (c.typeReplaced) {
            EXPECT_EQ(after,
                      Sql(kSource, "SELECT name, schemaType FROM qzschema WHERE schemaType >= 3"));
        } else {
            EXPECT_EQ(after, before);
            EXPECT_NE(window.messageLog.find(c.outcome == InstallOutcome::Finished
                                                 ? "MESSAGE_TYPE - WARNING"
                                                 : "MESSAGE_TYPE - ERROR"),
                      std::string::npos)
                << window.messageLog;
        }
    }
}

// Files that are no text files of the setup: a definition file with a zeroed region, a FIFO and a
// sparse data file past the size limit of definition files. Each is a failed step with its reason;
// nothing of a refused file reaches the server, the run goes on to its end.
TEST_F(InstallTest, special_files_are_refused_whole_as_failed_steps) {
    std::string setup = CopySetup(demo_->packingListSetup, "special_files");
    InstallerState state;
    state.installerFolder = setup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    ASSERT_FALSE(state.settings.filters.empty());
    ASSERT_FALSE(state.settings.menus.empty());
    ASSERT_FALSE(state.settings.dataFiles.empty());
    std::string filters = ReadBytes(setup + "struct/filters.def");
    // Bytes from size/3 up to size/2 become NUL; for a 900-byte file that is 300 to 449, and the
    // expected message names offset 300.
    const size_t zeroed = filters.size() / 3;
    std::fill(filters.begin() + zeroed, filters.begin() + filters.size() / 2, '\0');
    WriteBytes(setup + "struct/filters.def", filters);
    fs::remove(setup + "struct/menus.def");
    // A FIFO with mode 0600 takes the place of menus.def.
    ASSERT_EQ(mkfifo((setup + "struct/menus.def").c_str(), 0600), 0);
    qz::DataReference data;
    ASSERT_TRUE(qz::SplitDataReference(ManifestText(setup, state.settings.dataFiles[0]), data));
    std::string dataPath = data.filePath;
    std::replace(dataPath.begin(), dataPath.end(), '\\', '/');
    // Past the size a definition file may have: a data file is read in pieces at any size, and
    // this one is refused for the first zero byte after its text, not for its size.
    const auto dataText = fs::file_size(setup + dataPath);
    // resize_file pads the file with zero bytes out to kLargestSetupFile + 10.
    fs::resize_file(setup + dataPath, kLargestSetupFile + 10);
    // Without its integrity record the setup installs as one from an older build, so the reader's
    // own refusals are what stops each file.
    fs::remove(setup + "QZInstaller.sha256");

    // A reader that waits on the FIFO is let go after a while, so the test fails, not hangs.
    std::atomic<bool> done{false};
    // Checks done every 50 ms, up to 200 times, which is about 10 seconds.
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Opening for writing without blocking frees a reader blocked on opening the FIFO, and the
        // close then gives it end of file; with no reader waiting, the open fails.
        if (!done) close(open((setup + "struct/menus.def").c_str(), O_WRONLY | O_NONBLOCK));
    });
    RecordingInstallerWindow window;
    const InstallOutcome outcome = InstallSetup(setup, Login(), window);
    // Set before join, so the watchdog leaves its loop at the next check.
    done = true;
    watchdog.join();
    EXPECT_EQ(outcome, InstallOutcome::FinishedWithErrors);
    const std::string& log = window.messageLog;
    for (const std::string& line :
         {"Skipped FILTERS: the file \"struct\\filters.def\" holds a NUL byte at offset " +
              std::to_string(zeroed) + "; a setup's definition and data files are text.",
          std::string("Skipped MENUS: the file \"struct\\menus.def\" is not a regular file."),
          "Skipped DATAFILE: the file \"" + data.filePath + "\" holds a NUL byte at offset " +
              std::to_string(dataText) + "; a data file is text."}) {
        // Each expected line must appear in the log followed by "\r\n".
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
    }
    // None of the three refused files put anything on the server, and the packing list's container
    // still arrived once.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
    EXPECT_EQ(Sql(target_, "SELECT name FROM charmenu"), "");
    EXPECT_EQ(RecordCount(target_, data.formName), 0);
    EXPECT_EQ(Lines(Sql(target_, "SELECT name FROM qzcontainer WHERE name = " +
                                     qz::SqlStringLiteral(demo_->packingList)))
                  .size(),
              1u);
}

// While the definition steps run again and again, a helper swaps the filter file with a link to a
// file outside the folder. The outside filter never reaches the server, nor its name the log.
TEST_F(InstallTest, a_link_swapped_in_during_the_imports_never_leads_out) {
    const std::string setup = CopySetup(demo_->applicationSetup, "swapped_link");
    // The folder that holds the setup folder, which is outside the setup.
    const fs::path outside = fs::path(setup).parent_path().parent_path() / "outside.def";
    // Builds a minimal filter definition that differs only in its name.
    auto filter = [](const std::string& name) {
        return "begin filter\n   name           : " + name +
               "\n   enable         : 1\n   order          : 500\n   execute-on     : 6\n"
               "   form           : Group\nend\n";
    };
    WriteBytes(setup + "struct/filters.def", filter("QZ Inside Filter"));
    WriteBytes(outside, filter("QZ Outside Filter"));
    // swap.def is a symbolic link to the outside file.
    fs::create_symlink(outside, setup + "struct/swap.def");

    InstallerState state;
    state.installerFolder = setup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    // ImportDefinitionFile is called directly below without InstallSetup, so the test logs in to
    // the target itself.
    LogIn(state.target.control, state.target.status, target_, kTargetPort, kTargetUser,
          kTargetPassword);
    RecordingInstallerWindow window;
    InstallRun run{state, window};
    std::atomic<bool> stop{false};
    // renameat2 with RENAME_EXCHANGE swaps the two names atomically, so at any moment filters.def
    // is either the regular file or the link.
    std::thread swapper([&] {
        const std::string real = setup + "struct/filters.def";
        const std::string link = setup + "struct/swap.def";
        while (!stop) {
            renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
    });
    int imported = 0;
    // 400 rounds with the manifest's backslash path form, each racing the swapper.
    for (int round = 0; round < 400; ++round) {
        imported += ImportDefinitionFile(run, "FILTERS", setup + "struct\\filters.def");
    }
    stop = true;
    swapper.join();
    // At least one round imported the inside file, so the race was really run.
    EXPECT_GT(imported, 0);
    // Only the inside filter is on the server.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "QZ Inside Filter\n");
    // The outside filter's name never appears in the log, not even in a refusal message.
    EXPECT_EQ(window.messageLog.find("QZ Outside"), std::string::npos) << window.messageLog;
}
