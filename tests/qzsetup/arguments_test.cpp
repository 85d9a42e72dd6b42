// The command line of qzsetup: what each subcommand accepts and the mistakes it reports.
#include <gtest/gtest.h>

#include "Arguments.h"

using qz::qzsetup::ParseArguments;
using qz::qzsetup::ParsedCommand;
using Kind = ParsedCommand::Kind;

// Both option forms are mixed here, "--server alpha" and "--port=2020", and each value comes back
// as the exact text given. So " T " keeps its spaces, and the ports stay the strings "2020" and
// "3030" rather than numbers.
TEST(qzsetup_arguments, create_with_every_option) {
    // ParseArguments takes the words after the program name, so the first element is the
    // subcommand and no program path comes before it.
    ParsedCommand command = ParseArguments({"create",
                                            "--server",
                                            "alpha",
                                            "--port=2020",
                                            "--user",
                                            "Demo",
                                            "--password-stdin",
                                            "--packing-list",
                                            "Service Desk",
                                            "--data",
                                            "5:Group",
                                            "--data=3:My Form: Open",
                                            "--target-server",
                                            "beta",
                                            "--target-port",
                                            "3030",
                                            "--target-user",
                                            "Admin",
                                            "--disable-filters",
                                            "--replace",
                                            "--delete-extra-fields",
                                            "--conflicts",
                                            "2",
                                            "--title",
                                            " T ",
                                            "--subtitle",
                                            "S",
                                            "--program-folder",
                                            "/opt/qz",
                                            "--yes"});
    // ASSERT ends the test on a wrong kind, so the members below are never read from a failed
    // parse. Streaming command.error puts the parser's own reason into the failure message.
    ASSERT_EQ(command.kind, Kind::Create) << command.error;
    const auto& c = command.create;
    EXPECT_EQ(c.server, "alpha");
    EXPECT_EQ(c.port, "2020");
    EXPECT_EQ(c.user, "Demo");
    EXPECT_TRUE(c.passwordStdin);
    EXPECT_TRUE(c.packingList);
    EXPECT_EQ(c.containerName, "Service Desk");
    ASSERT_EQ(c.dataRows.size(), 2u);
    // dataRows keeps the rows in the order given, as pairs of form name and option, with the
    // option kept as a single character. For example, "5:Group" becomes ("Group", '5').
    EXPECT_EQ(c.dataRows[0], std::make_pair(std::string("Group"), '5'));
    // Only the first colon splits option from form. So "3:My Form: Open" gives option '3' and form
    // "My Form: Open", with the later colon and space kept in the name.
    EXPECT_EQ(c.dataRows[1], std::make_pair(std::string("My Form: Open"), '3'));
    EXPECT_EQ(c.targetServer, "beta");
    EXPECT_EQ(c.targetPort, "3030");
    EXPECT_EQ(c.targetUser, "Admin");
    // These switches take no value. Their presence alone sets each flag, and the mistakes test
    // shows that "--yes=1" is refused.
    EXPECT_TRUE(c.disableFilters && c.replaceObjects && c.deleteExtraFields && c.yes);
    // Unlike the port, --conflicts becomes an integer. Of the values tried, "2" is accepted, and
    // "3" is refused with "expected 0, 1 or 2".
    EXPECT_EQ(c.conflictingTypes, 2);
    EXPECT_EQ(c.title, " T ");
    EXPECT_EQ(c.subtitle, "S");
    EXPECT_EQ(c.programFolder, "/opt/qz");
}

// For install, the login fields are set only when given. Otherwise they test false, while the
// folder is required.
TEST(qzsetup_arguments, install_overrides_are_optional) {
    ParsedCommand command = ParseArguments({"install", "/tmp/setup"});
    ASSERT_EQ(command.kind, Kind::Install) << command.error;
    EXPECT_EQ(command.install.setupFolder, "/tmp/setup");
    // These members are read in a boolean context, so an option not given leaves its field false.
    // The second parse shows that a given empty value still counts as set.
    EXPECT_FALSE(command.install.server || command.install.port || command.install.user);
    EXPECT_FALSE(command.install.passwordStdin);

    // Options may come before or after the positional folder. "--user=" gives a present but empty
    // user, and "0" passes the port check because it is all decimal digits.
    command = ParseArguments({"install", "--server", "beta", "/tmp/setup", "--port", "0",
                              "--user=", "--password-stdin"});
    ASSERT_EQ(command.kind, Kind::Install) << command.error;
    EXPECT_EQ(command.install.server, "beta");
    EXPECT_EQ(command.install.port, "0");
    EXPECT_EQ(command.install.user, "");
    EXPECT_TRUE(command.install.passwordStdin);
}

// plan and verify parse the same way. Both fill command.check, whose target carries the install
// fields, plus a json switch of their own.
TEST(qzsetup_arguments, plan_and_verify_take_the_install_options_and_json) {
    for (const auto& [word, kind] :
         {std::pair{"plan", Kind::Plan}, std::pair{"verify", Kind::Verify}}) {
        ParsedCommand command = ParseArguments({word, "/tmp/setup"});
        ASSERT_EQ(command.kind, kind) << command.error;
        EXPECT_EQ(command.check.target.setupFolder, "/tmp/setup");
        EXPECT_FALSE(command.check.json);
        EXPECT_FALSE(command.check.target.server || command.check.target.port ||
                     command.check.target.user);

        // The json switch may come before the folder, and "--server=beta" is read like "--server
        // beta".
        command = ParseArguments({word, "--json", "/tmp/setup", "--server=beta", "--port", "3030",
                                  "--user", "Admin", "--password-stdin"});
        ASSERT_EQ(command.kind, kind) << command.error;
        EXPECT_TRUE(command.check.json);
        EXPECT_EQ(command.check.target.server, "beta");
        EXPECT_EQ(command.check.target.port, "3030");
        EXPECT_EQ(command.check.target.user, "Admin");
        EXPECT_TRUE(command.check.target.passwordStdin);
    }
}

// --restart belongs to install only, and the mistakes test shows recover refusing it.
TEST(qzsetup_arguments, install_restarts_and_recover_takes_the_login) {
    ParsedCommand command = ParseArguments({"install", "/tmp/setup", "--restart"});
    ASSERT_EQ(command.kind, Kind::Install) << command.error;
    EXPECT_TRUE(command.install.restart);
    // Without the switch, restart stays false.
    EXPECT_FALSE(ParseArguments({"install", "/tmp/setup"}).install.restart);

    command = ParseArguments({"recover", "/tmp/setup", "--server", "beta", "--port", "3030",
                              "--user", "Admin", "--password-stdin"});
    ASSERT_EQ(command.kind, Kind::Recover) << command.error;
    // recover reports through command.install, the same member install uses, so its folder and
    // login have the same names.
    EXPECT_EQ(command.install.setupFolder, "/tmp/setup");
    EXPECT_EQ(command.install.server, "beta");
    EXPECT_EQ(command.install.port, "3030");
    EXPECT_EQ(command.install.user, "Admin");
    EXPECT_TRUE(command.install.passwordStdin);
}

// rollback takes a BACKUPFOLDER instead of a SETUPFOLDER, together with the same optional login,
// all held in command.rollback.
TEST(qzsetup_arguments, rollback_takes_a_backup_folder_and_the_login) {
    ParsedCommand command = ParseArguments({"rollback", "/tmp/backup"});
    ASSERT_EQ(command.kind, Kind::Rollback) << command.error;
    EXPECT_EQ(command.rollback.backupFolder, "/tmp/backup");
    // With no options given, the password switch is off as well as the three login fields.
    EXPECT_FALSE(command.rollback.server || command.rollback.port || command.rollback.user ||
                 command.rollback.passwordStdin);
    command = ParseArguments({"rollback", "--server=beta", "/tmp/backup", "--port", "3030",
                              "--user", "Admin", "--password-stdin"});
    ASSERT_EQ(command.kind, Kind::Rollback) << command.error;
    EXPECT_EQ(command.rollback.server, "beta");
    EXPECT_EQ(command.rollback.port, "3030");
    EXPECT_EQ(command.rollback.user, "Admin");
    EXPECT_TRUE(command.rollback.passwordStdin);

    // --no-backup is an install switch. The mistakes test shows rollback and recover answering
    // "unknown option --no-backup".
    EXPECT_TRUE(ParseArguments({"install", "/tmp/setup", "--no-backup"}).install.noBackup);
    EXPECT_FALSE(ParseArguments({"install", "/tmp/setup"}).install.noBackup);
}

// --help gives Kind::Help after any subcommand, even where a required argument is missing. For
// example, "create --help" lacks --server and "plan --help" lacks its folder, yet neither reports
// those errors.
TEST(qzsetup_arguments, help_anywhere) {
    for (auto arguments : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"create", "--help"},
                                                                {"install", "--help"},
                                                                {"recover", "--help"},
                                                                {"rollback", "--help"},
                                                                {"plan", "--help"},
                                                                {"verify", "a", "--help"},
                                                                {"keygen", "--help"},
                                                                {"sign", "--help"}}) {
        // arguments[0] names the subcommand of the failing case, or "--help" for the bare one.
        EXPECT_EQ(ParseArguments(arguments).kind, Kind::Help) << arguments[0];
    }
}

// Each case pairs a bad command line with a fragment that the error must contain. The cases cover
// an empty list, unknown subcommands and options, missing and surplus positionals, values given to
// switches, and passwords or passphrases passed as options.
TEST(qzsetup_arguments, mistakes_are_named) {
    struct Case {
        std::vector<std::string> arguments;
        // This is matched as a substring, so the real message may say more around it. For example,
        // the --data option 4 messages go on to suggest option 5.
        const char* error;
    } cases[] = {
        {{}, "no subcommand"},
        {{"build"}, "unknown subcommand \"build\""},
        {{"create", "--user", "u", "--packing-list", "P"}, "create needs --server"},
        {{"create", "--server", "s", "--packing-list", "P"}, "create needs --user"},
        {{"create", "--server", "s", "--user", "u"}, "exactly one of --packing-list"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--application", "A"},
         "exactly one of --packing-list"},
        {{"create", "--server", "s", "--user", "u", "--application", "A", "--data", "1:F"},
         "--data goes with --packing-list only"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--data", "6:F"},
         "--data: expected OPTION:FORM"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--data", "Group"},
         "--data: expected OPTION:FORM"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--data", "4:Group"},
         "--data: option 4 (Replace Old Record with New Record) is not offered for the Group "
         "and User forms; for Group use 5"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--data=4:User"},
         "--data: option 4 (Replace Old Record with New Record) is not offered for the Group "
         "and User forms; for User use 5"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--conflicts", "3"},
         "--conflicts: expected 0, 1 or 2"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--port", "20x"},
         "--port: a port is decimal digits"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--password", "x"},
         "never taken from the command line"},
        {{"create", "--server", "s", "--user", "u", "--packing-list"},
         "--packing-list needs a value"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "--yes=1"},
         "--yes takes no value"},
        {{"create", "--server", "s", "--user", "u", "--packing-list", "P", "extra"},
         "unexpected argument \"extra\""},
        {{"install"}, "install needs SETUPFOLDER"},
        {{"install", "a", "b"}, "unexpected argument \"b\""},
        {{"install", "a", "--port", "x1"}, "--port: a port is decimal digits"},
        {{"install", "a", "--replace"}, "unknown option --replace"},
        {{"keygen", "n", "--json"}, "unknown option --json"},
        {{"plan"}, "plan needs SETUPFOLDER"},
        {{"verify", "--json"}, "verify needs SETUPFOLDER"},
        {{"plan", "a", "b"}, "unexpected argument \"b\""},
        {{"verify", "a", "--json=1"}, "--json takes no value"},
        {{"plan", "a", "--port", "p"}, "--port: a port is decimal digits"},
        {{"install", "a", "--restart=1"}, "--restart takes no value"},
        {{"recover"}, "recover needs SETUPFOLDER"},
        {{"recover", "a", "--restart"}, "unknown option --restart"},
        {{"recover", "a", "--port", "x"}, "--port: a port is decimal digits"},
        {{"rollback"}, "rollback needs BACKUPFOLDER"},
        {{"rollback", "a", "b"}, "unexpected argument \"b\""},
        {{"rollback", "a", "--no-backup"}, "unknown option --no-backup"},
        {{"recover", "a", "--no-backup"}, "unknown option --no-backup"},
        {{"recover", "a", "--trust", "k.qzpub"}, "unknown option --trust"},
        {{"install", "a", "--trust", ""}, "--trust: the file name is empty"},
        {{"keygen"}, "keygen needs the signer's NAME"},
        {{"keygen", "Ann", "Bob"}, "unexpected argument \"Bob\""},
        {{"keygen", "Ann", "--passphrase", "x"}, "never taken from the command line"},
        {{"sign", "setup"}, "sign needs SETUPFOLDER and KEYFILE"},
        {{"sign", "setup", "key", "more"}, "unexpected argument \"more\""},
        {{"sign", "setup", "key", "--trust", "k"}, "unknown option --trust"},
    };
    // The loop uses EXPECT rather than ASSERT, so every case runs and each failing one is reported
    // on its own.
    for (const Case& c : cases) {
        ParsedCommand command = ParseArguments(c.arguments);
        // Streaming c.error tags the failure with the fragment, which identifies the case.
        EXPECT_EQ(command.kind, Kind::Error) << c.error;
        // find rather than equality lets the message carry more words than the fragment.
        EXPECT_NE(command.error.find(c.error), std::string::npos)
            << "expected \"" << c.error << "\" in \"" << command.error << "\"";
    }
}

// keygen takes the signer's NAME as one positional word, spaces included, and passwordStdin is off
// unless asked for.
TEST(qzsetup_arguments, signing_keys_signatures_and_trusted_keys) {
    ParsedCommand keygen = ParseArguments({"keygen", "Ann Example", "--output", "keys/ann"});
    ASSERT_EQ(keygen.kind, Kind::Keygen) << keygen.error;
    EXPECT_EQ(keygen.keygen.name, "Ann Example");
    EXPECT_EQ(keygen.keygen.output, "keys/ann");
    EXPECT_FALSE(keygen.keygen.passwordStdin);

    // The switch may come before the positionals, which are read in order: SETUPFOLDER first, then
    // KEYFILE.
    ParsedCommand sign = ParseArguments({"sign", "--password-stdin", "setup", "ann.qzkey"});
    ASSERT_EQ(sign.kind, Kind::Sign) << sign.error;
    EXPECT_EQ(sign.sign.setupFolder, "setup");
    EXPECT_EQ(sign.sign.keyFile, "ann.qzkey");
    EXPECT_TRUE(sign.sign.passwordStdin);

    // --sign on create takes a key file name, and here the setup is an --application rather than a
    // --packing-list.
    ParsedCommand create = ParseArguments(
        {"create", "--server", "s", "--user", "u", "--application", "A", "--sign", "ann.qzkey"});
    ASSERT_EQ(create.kind, Kind::Create) << create.error;
    EXPECT_EQ(create.create.signKey, "ann.qzkey");

    // --trust may be repeated. Each file name is appended in the order given, whichever option
    // form is used, and an empty name is refused.
    ParsedCommand install =
        ParseArguments({"install", "setup", "--trust", "a.qzpub", "--trust=b.qzpub"});
    ASSERT_EQ(install.kind, Kind::Install) << install.error;
    EXPECT_EQ(install.install.trustedKeys, (std::vector<std::string>{"a.qzpub", "b.qzpub"}));
    // plan takes --trust into its target as install does. The mistakes test shows recover and sign
    // refusing it.
    ParsedCommand plan = ParseArguments({"plan", "setup", "--trust", "a.qzpub"});
    ASSERT_EQ(plan.kind, Kind::Plan) << plan.error;
    EXPECT_EQ(plan.check.target.trustedKeys, std::vector<std::string>{"a.qzpub"});
}

// --json is a switch on create, install, recover and rollback. recover's flag lands in
// command.install, beside install's own.
TEST(qzsetup_arguments, json_on_create_install_recover_and_rollback) {
    EXPECT_TRUE(ParseArguments({"install", "/s", "--json"}).install.json);
    EXPECT_TRUE(ParseArguments({"recover", "/s", "--json"}).install.json);
    EXPECT_TRUE(ParseArguments({"rollback", "/b", "--json"}).rollback.json);
    EXPECT_TRUE(
        ParseArguments({"create", "--server", "a", "--user", "u", "--application", "A", "--json"})
            .create.json);
    // Without the switch, json stays false.
    EXPECT_FALSE(ParseArguments({"install", "/s"}).install.json);
    // Here the whole error is compared, so "--json takes no value" is the complete message and
    // nothing surrounds it.
    EXPECT_EQ(ParseArguments({"install", "/s", "--json=yes"}).error, "--json takes no value");
}
