// Parsing of qzsetup's command line; every mistake is reported with the option it concerns.
#include "Arguments.h"

#include <functional>
#include <map>

namespace qz::qzsetup {

namespace {

// Accepts only a non-empty run of the characters '0' to '9'. For example, "8080" passes, while "",
// "80a" and "-1" fail. No sign, no spaces and no limit on length are checked.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        // Compares characters directly, so only the ASCII digits count and any other byte,
        // including a UTF-8 byte, rejects the text.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Options of one subcommand: flags that stand alone and options that take a value.
struct OptionTable {
    // Keys are full option names including the leading "--", as Walk looks them up after cutting
    // off any "=VALUE". Flag callbacks only set state; they cannot report an error.
    std::map<std::string, std::function<void()>> flags;
    std::map<std::string, std::function<std::string(const std::string&)>> values;  // error or ""
};

// Walks the arguments; positional ones go to positional(). Returns an error text or "".
std::string Walk(const std::vector<std::string>& arguments, size_t first, const OptionTable& table,
                 const std::function<std::string(const std::string&)>& positional) {
    // Stops at the first error, so later arguments are never examined. For example, in "create
    // --bogus --help", Walk returns at "--bogus" and the "--help" flag is never set.
    for (size_t i = first; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Anything not starting with "--" is positional, including "-h" and a lone "-". A bare
        // "--" does start with "--", so it is treated as an option named "--" and reported as
        // unknown.
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            std::string error = positional(argument);
            if (!error.empty()) return error;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Splits at the first '=' only. For example, "--title=a=b" gives the name "--title" and
        // the value "a=b", while "--title=" gives an empty value that is still present.
        if (size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Flags are looked up before value options, so a name found in both maps would act as a
        // flag.
        if (auto flag = table.flags.find(name); flag != table.flags.end()) {
            // A flag given as "--json=1" is refused rather than having its value dropped.
            if (value) return name + " takes no value";
            flag->second();
            continue;
        }
        auto option = table.values.find(name);
        if (option == table.values.end()) {
            // Only names found in neither map reach this point. "--password=x" is split to
            // "--password" first, so it gets this message too, not "unknown option".
            if (name == "--password" || name == "--passphrase") {
                return "a password or passphrase is never taken from the command line: use "
                       "--password-stdin or answer the prompt";
            }
            return "unknown option " + name;
        }
        // Without "=", the value is the next argument whatever it looks like. For example, in
        // "--title --json", "--json" becomes the title, and i is advanced past it so it is not
        // parsed again.
        if (!value) {
            // Checks before indexing, so a value option as the last argument gives "needs a value"
            // instead of reading past the end.
            if (i + 1 >= arguments.size()) return name + " needs a value";
            value = arguments[++i];
        }
        // The handler's error text gets the option name in front. For example, "--port 8o" gives
        // "--port: a port is decimal digits, not \"8o\"".
        std::string error = option->second(*value);
        if (!error.empty()) return name + ": " + error;
    }
    return "";
}

// Stores the value as given, empty text included. The returned handler keeps a reference to
// target, so target must outlive every call of the handler.
std::function<std::string(const std::string&)> Text(std::string& target) {
    return [&target](const std::string& value) {
        target = value;
        return std::string();
    };
}

// Rejects the value before assigning it, so a failed "--port" leaves target as it was. A later
// valid "--port" replaces an earlier one.
std::function<std::string(const std::string&)> Port(std::string& target) {
    return [&target](const std::string& value) {
        if (!AllDigits(value))
            return std::string("a port is decimal digits, not \"" + value + "\"");
        target = value;
        return std::string();
    };
}

// The same check as Port, but setting an optional, so the caller can tell "not given" apart from
// any given value.
std::function<std::string(const std::string&)> OptionalPort(std::optional<std::string>& target) {
    return [&target](const std::string& value) {
        if (!AllDigits(value))
            return std::string("a port is decimal digits, not \"" + value + "\"");
        target = value;
        return std::string();
    };
}

// Engages the optional even for an empty value. For example, "--user=" yields a present but empty
// user, which ParseHistory counts as given.
std::function<std::string(const std::string&)> OptionalText(std::optional<std::string>& target) {
    return [&target](const std::string& value) {
        target = value;
        return std::string();
    };
}

// Each use adds one entry, keeping order and duplicates. An empty file name is the only value
// refused.
std::function<std::string(const std::string&)> Appended(std::vector<std::string>& target) {
    return [&target](const std::string& value) {
        if (value.empty()) return std::string("the file name is empty");
        target.push_back(value);
        return std::string();
    };
}

// Builds an Error command whose only meaningful field is the message. Every other field keeps its
// default.
ParsedCommand Failure(std::string error) {
    ParsedCommand command;
    command.kind = ParsedCommand::Kind::Error;
    command.error = std::move(error);
    return command;
}

// Fills command.create through the reference create. The handlers are all bound to this one
// object, so the object returned is the one the options wrote into.
ParsedCommand ParseCreate(const std::vector<std::string>& arguments) {
    ParsedCommand command;
    command.kind = ParsedCommand::Kind::Create;
    CreateArguments& create = command.create;
    // Counts both --packing-list and --application, so any two of them, even two of the same kind,
    // fail the exactly-one check after the walk.
    int containers = 0;
    bool help = false;
    OptionTable table;
    // Recording help instead of returning at once lets the walk finish. Help is then chosen over
    // any later error, but only if Walk reached this flag.
    table.flags["--help"] = [&] { help = true; };
    table.flags["--password-stdin"] = [&] { create.passwordStdin = true; };
    table.flags["--disable-filters"] = [&] { create.disableFilters = true; };
    table.flags["--replace"] = [&] { create.replaceObjects = true; };
    table.flags["--delete-extra-fields"] = [&] { create.deleteExtraFields = true; };
    table.flags["--yes"] = [&] { create.yes = true; };
    table.flags["--json"] = [&] { create.json = true; };
    table.values["--server"] = Text(create.server);
    table.values["--port"] = Port(create.port);
    table.values["--user"] = Text(create.user);
    // Both container options write the same containerName. The last one also decides packingList,
    // but the counter makes a second one an error anyway.
    table.values["--packing-list"] = [&](const std::string& value) {
        create.packingList = true;
        create.containerName = value;
        ++containers;
        return std::string();
    };
    table.values["--application"] = [&](const std::string& value) {
        create.packingList = false;
        create.containerName = value;
        ++containers;
        return std::string();
    };
    table.values["--data"] = [&](const std::string& value) {
        // The option comes first: a form name may itself hold a colon.
        if (value.size() < 2 || value[1] != ':' || value[0] < '1' || value[0] > '5') {
            // Needs a digit 1 to 5 followed by a colon. For example, "3:Orders" passes, while
            // "6:Orders", "3Orders" and "3" fail. Everything after the colon is the form name, so
            // "2:a:b" names the form "a:b".
            return std::string("expected OPTION:FORM with OPTION 1 to 5, not \"" + value + "\"");
        }
        // The server keeps the records of these two forms itself; they cannot be replaced whole.
        if (value[0] == '4' && (value.substr(2) == "Group" || value.substr(2) == "User")) {
            // Compares the form name exactly, so only "Group" and "User" with that case are
            // refused. For example, "4:Group" fails here, while "5:Group" and "4:Orders" pass.
            return "option 4 (Replace Old Record with New Record) is not offered for the Group "
                   "and User forms; for " +
                   value.substr(2) + " use 5 (Update Old Record with New Record's Data), or 2 or 3";
        }
        // Stores the form name first and the option as its character, not its number. For example,
        // "3:Orders" adds ("Orders", '3'). Rows keep command-line order, and repeats are kept.
        create.dataRows.emplace_back(value.substr(2), value[0]);
        return std::string();
    };
    table.values["--target-server"] = Text(create.targetServer);
    table.values["--target-port"] = Port(create.targetPort);
    table.values["--target-user"] = Text(create.targetUser);
    // Only the exact one-character texts pass, so "00" or " 1" are refused. This is what makes
    // value[0] below the whole number.
    table.values["--conflicts"] = [&](const std::string& value) {
        if (value != "0" && value != "1" && value != "2") {
            return std::string("expected 0, 1 or 2, not \"" + value + "\"");
        }
        // Converts the digit character to its number. For example, "2" gives '2' - '0' = 2.
        create.conflictingTypes = value[0] - '0';
        return std::string();
    };
    table.values["--title"] = Text(create.title);
    table.values["--subtitle"] = Text(create.subtitle);
    table.values["--program-folder"] = Text(create.programFolder);
    table.values["--sign"] = Text(create.signKey);
    // Starts at index 1 because arguments[0] is the subcommand itself. create takes no positional
    // arguments, so any one is an error.
    std::string error = Walk(arguments, 1, table, [](const std::string& argument) {
        return "unexpected argument \"" + argument + "\"";
    });
    // Help is tested before the walk's error. For example, "create --help --port x" gives Help,
    // but "create --port x --help" still gives Help, since the port error stops the walk only
    // after "--help"... no: Walk stops at the bad port, "--help" is never seen, and the result is
    // the error.
    if (help) {
        command.kind = ParsedCommand::Kind::Help;
        return command;
    }
    if (!error.empty()) return Failure(error);
    // The required checks run in this order, and the first missing item is the only one reported.
    // For example, with neither --server nor --user given, only --server is named.
    if (create.server.empty()) return Failure("create needs --server");
    if (create.user.empty()) return Failure("create needs --user");
    // Zero and two or more both fail here. For example, "--packing-list A --application B" counts
    // 2.
    if (containers != 1) {
        return Failure("create needs exactly one of --packing-list NAME and --application NAME");
    }
    // An empty container name can get this far, since neither container handler rejects "".
    if (create.containerName.empty()) return Failure("the container name is empty");
    // Runs after the single-container check, so packingList reflects the one container option
    // given. For example, "--application App --data 1:Orders" fails here.
    if (!create.packingList && !create.dataRows.empty()) {
        return Failure(
            "--data goes with --packing-list only: an application setup carries no data");
    }
    return command;
}

// Where a command that acts on one folder with a target's login keeps what it is given.
struct FolderCommandFields {
    // The fields are references into the caller's command, so the struct must not outlive it. It
    // only serves to let one walk fill install, check and rollback arguments alike.
    std::string& folder;
    std::optional<std::string>& server;
    std::optional<std::string>& port;
    std::optional<std::string>& user;
    bool& passwordStdin;
};

// install, recover, plan, verify and rollback: one folder, the target's login options, --help, and
// the command's own options already in `table`.
ParsedCommand ParseFolderCommand(const std::vector<std::string>& arguments, ParsedCommand& command,
                                 const FolderCommandFields& fields, OptionTable& table,
                                 const std::string& folderWord) {
    // haveFolder separates "no folder given" from a folder given as "", since both leave the
    // folder empty.
    bool help = false;
    bool haveFolder = false;
    // Inserted into the caller's table with operator[], so these common options replace any
    // same-named entry the caller added. The subcommand-specific ones stay alongside them.
    table.flags["--help"] = [&] { help = true; };
    table.flags["--password-stdin"] = [&] { fields.passwordStdin = true; };
    table.values["--server"] = OptionalText(fields.server);
    table.values["--port"] = OptionalPort(fields.port);
    table.values["--user"] = OptionalText(fields.user);
    // The first positional argument is taken as the folder, and any second one is an error.
    // Options may come before or after it.
    std::string error = Walk(arguments, 1, table, [&](const std::string& argument) {
        // Both branches return std::string, so the lambda has one return type. The string plus a
        // literal makes the first branch a std::string too.
        if (haveFolder) return "unexpected argument \"" + argument + "\"";
        fields.folder = argument;
        haveFolder = true;
        return std::string();
    });
    if (help) {
        command.kind = ParsedCommand::Kind::Help;
        return command;
    }
    if (!error.empty()) return Failure(error);
    // arguments[0] is the subcommand name. For example, "rollback" with no folder gives "rollback
    // needs BACKUPFOLDER". A folder given as "" fails the same way.
    if (!haveFolder || fields.folder.empty()) return Failure(arguments[0] + " needs " + folderWord);
    return command;
}

// install and recover: a setup folder and the target's login; --restart and --no-backup for
// install only.
ParsedCommand ParseInstall(const std::vector<std::string>& arguments, bool recover) {
    // install and recover share InstallArguments and differ only in kind and in the options
    // registered below.
    ParsedCommand command;
    command.kind = recover ? ParsedCommand::Kind::Recover : ParsedCommand::Kind::Install;
    InstallArguments& install = command.install;
    OptionTable table;
    // For recover, these four options are never registered, so "recover --restart" ends as
    // "unknown option --restart".
    if (!recover) table.flags["--restart"] = [&] { install.restart = true; };
    if (!recover) table.flags["--no-backup"] = [&] { install.noBackup = true; };
    if (!recover) table.values["--trust"] = Appended(install.trustedKeys);
    if (!recover) table.flags["--again"] = [&] { install.again = true; };
    table.flags["--json"] = [&] { install.json = true; };
    // Returns the object that ParseFolderCommand copies out of command. The fields refer into
    // command, which is still alive during the call.
    return ParseFolderCommand(
        arguments, command,
        {install.setupFolder, install.server, install.port, install.user, install.passwordStdin},
        table, "SETUPFOLDER");
}

// plan SETUPFOLDER and verify SETUPFOLDER: install's options and --json.
ParsedCommand ParseCheck(const std::vector<std::string>& arguments, ParsedCommand::Kind kind) {
    // plan and verify share this parser and differ only in kind. Their login and folder go into
    // command.check.target, not command.install.
    ParsedCommand command;
    command.kind = kind;
    InstallArguments& target = command.check.target;
    OptionTable table;
    // The --json flag is kept beside the target in check, not inside it.
    table.flags["--json"] = [&] { command.check.json = true; };
    table.values["--trust"] = Appended(target.trustedKeys);
    return ParseFolderCommand(
        arguments, command,
        {target.setupFolder, target.server, target.port, target.user, target.passwordStdin}, table,
        "SETUPFOLDER");
}

// history and backups: a setup folder whose manifest names the target, or --server and --user.
ParsedCommand ParseHistory(const std::vector<std::string>& arguments, ParsedCommand::Kind kind) {
    // Uses the same check.target layout as plan and verify, but its folder is optional. For that
    // reason it walks the options itself instead of calling ParseFolderCommand.
    ParsedCommand command;
    command.kind = kind;
    InstallArguments& target = command.check.target;
    OptionTable table;
    // haveFolder only limits the count of positional arguments here. Whether a folder was given is
    // judged afterwards by setupFolder being empty.
    bool help = false, haveFolder = false;
    table.flags["--json"] = [&] { command.check.json = true; };
    table.flags["--help"] = [&] { help = true; };
    table.flags["--password-stdin"] = [&] { target.passwordStdin = true; };
    table.values["--server"] = OptionalText(target.server);
    table.values["--port"] = OptionalPort(target.port);
    table.values["--user"] = OptionalText(target.user);
    // The first positional argument is the setup folder, and a second one is refused.
    std::string error = Walk(arguments, 1, table, [&](const std::string& argument) {
        if (haveFolder) return "unexpected argument \"" + argument + "\"";
        target.setupFolder = argument;
        haveFolder = true;
        return std::string();
    });
    if (help) {
        command.kind = ParsedCommand::Kind::Help;
        return command;
    }
    if (!error.empty()) return Failure(error);
    // Without a folder, both --server and --user must be given, and --port stays optional. For
    // example, "history --server s" fails, while "history --server s --user u" passes. An empty
    // "--user=" still counts as given.
    if (target.setupFolder.empty() && (!target.server || !target.user)) {
        return Failure(arguments[0] + " needs SETUPFOLDER, or --server and --user");
    }
    return command;
}

// rollback has only --json of its own. Its folder goes into backupFolder, and the error wording
// names BACKUPFOLDER.
ParsedCommand ParseRollback(const std::vector<std::string>& arguments) {
    ParsedCommand command;
    command.kind = ParsedCommand::Kind::Rollback;
    RollbackArguments& rollback = command.rollback;
    OptionTable table;
    table.flags["--json"] = [&] { rollback.json = true; };
    return ParseFolderCommand(arguments, command,
                              {rollback.backupFolder, rollback.server, rollback.port, rollback.user,
                               rollback.passwordStdin},
                              table, "BACKUPFOLDER");
}

// keygen NAME [--output PATH] [--password-stdin]
ParsedCommand ParseKeygen(const std::vector<std::string>& arguments) {
    // keygen takes no server options. Its one positional argument is the signer's name, and
    // --output is kept as given, empty included.
    ParsedCommand command;
    command.kind = ParsedCommand::Kind::Keygen;
    KeygenArguments& keygen = command.keygen;
    bool help = false;
    bool haveName = false;
    OptionTable table;
    table.flags["--help"] = [&] { help = true; };
    table.flags["--password-stdin"] = [&] { keygen.passwordStdin = true; };
    table.values["--output"] = Text(keygen.output);
    // A second positional argument is refused during the walk, so "keygen a b" fails on "b".
    std::string error = Walk(arguments, 1, table, [&](const std::string& argument) {
        if (haveName) return "unexpected argument \"" + argument + "\"";
        keygen.name = argument;
        haveName = true;
        return std::string();
    });
    if (help) {
        command.kind = ParsedCommand::Kind::Help;
        return command;
    }
    if (!error.empty()) return Failure(error);
    // Both a missing name and a name given as "" give the same message.
    if (!haveName || keygen.name.empty()) return Failure("keygen needs the signer's NAME");
    return command;
}

// sign SETUPFOLDER KEYFILE [--password-stdin]
ParsedCommand ParseSign(const std::vector<std::string>& arguments) {
    // Collects positional arguments and assigns them only after every check passes, so a failed
    // parse never sets setupFolder or keyFile.
    ParsedCommand command;
    command.kind = ParsedCommand::Kind::Sign;
    SignArguments& sign = command.sign;
    bool help = false;
    // Holds at most two entries, because the third positional argument is refused during the walk.
    std::vector<std::string> positional;
    OptionTable table;
    table.flags["--help"] = [&] { help = true; };
    table.flags["--password-stdin"] = [&] { sign.passwordStdin = true; };
    std::string error = Walk(arguments, 1, table, [&](const std::string& argument) {
        // Once two arguments are held, the next one is an error. For example, "sign a b c" fails
        // on "c".
        if (positional.size() == 2) return "unexpected argument \"" + argument + "\"";
        positional.push_back(argument);
        return std::string();
    });
    if (help) {
        command.kind = ParsedCommand::Kind::Help;
        return command;
    }
    if (!error.empty()) return Failure(error);
    // Needs exactly two non-empty arguments. For example, "sign a" or "sign a \"\"" both fail with
    // the same message.
    if (positional.size() != 2 || positional[0].empty() || positional[1].empty()) {
        return Failure("sign needs SETUPFOLDER and KEYFILE");
    }
    // The order of the positional arguments decides their meaning: the first is the setup folder
    // and the second the key file.
    sign.setupFolder = positional[0];
    sign.keyFile = positional[1];
    return command;
}

}  // namespace

// arguments[0] must be the subcommand, and every subcommand parser reads from index 1. Dispatch
// compares exact texts, so "Create" is unknown.
ParsedCommand ParseArguments(const std::vector<std::string>& arguments) {
    // An empty list would make arguments[0] invalid. It is rejected here before any parser indexes
    // it.
    if (arguments.empty())
        return Failure(
            "no subcommand: use create, install, plan, verify, recover, rollback, history, "
            "backups, "
            "keygen or sign");
    const std::string& subcommand = arguments[0];
    // "-h" and "help" are recognised only in first position. Inside a subcommand, only the
    // "--help" flag exists, and "-h" there counts as a positional argument.
    if (subcommand == "--help" || subcommand == "-h" || subcommand == "help") {
        ParsedCommand command;
        command.kind = ParsedCommand::Kind::Help;
        return command;
    }
    // "--version" is recognised only as the first argument. After a subcommand it is an unknown
    // option.
    if (subcommand == "--version") {
        ParsedCommand command;
        command.kind = ParsedCommand::Kind::Version;
        return command;
    }
    // Each branch hands the whole list on, subcommand included, because the folder-needing parsers
    // use arguments[0] in their error text.
    if (subcommand == "create") return ParseCreate(arguments);
    if (subcommand == "install") return ParseInstall(arguments, false);
    if (subcommand == "recover") return ParseInstall(arguments, true);
    if (subcommand == "plan") return ParseCheck(arguments, ParsedCommand::Kind::Plan);
    if (subcommand == "verify") return ParseCheck(arguments, ParsedCommand::Kind::Verify);
    if (subcommand == "rollback") return ParseRollback(arguments);
    if (subcommand == "keygen") return ParseKeygen(arguments);
    if (subcommand == "sign") return ParseSign(arguments);
    if (subcommand == "history") return ParseHistory(arguments, ParsedCommand::Kind::History);
    if (subcommand == "backups") return ParseHistory(arguments, ParsedCommand::Kind::Backups);
    // Reached by any other first argument, including other options such as "--json".
    return Failure("unknown subcommand \"" + subcommand +
                   "\": use create, install, plan, verify, recover, rollback, history, backups, "
                   "keygen or sign");
}

// Returns a raw string literal, which has static storage, so the pointer stays valid for the whole
// run. The caller must not free it. The same text is returned for every subcommand's Help result.
const char* HelpText() {
    return R"(usage: qzsetup create --server NAME [--port N] --user USER [--password-stdin]
                      (--packing-list NAME | --application NAME) [--data OPTION:FORM]...
                      [--target-server S] [--target-port P] [--target-user U]
                      [--disable-filters] [--replace] [--delete-extra-fields]
                      [--conflicts 0|1|2] [--title T] [--subtitle S]
                      [--program-folder DIR] [--yes] [--sign KEYFILE] [--json]
       qzsetup install SETUPFOLDER [--server S] [--port P] [--user U] [--password-stdin]
                       [--restart] [--no-backup] [--again] [--trust PUBKEYFILE]... [--json]
       qzsetup recover SETUPFOLDER [--server S] [--port P] [--user U] [--password-stdin] [--json]
       qzsetup rollback BACKUPFOLDER [--server S] [--port P] [--user U] [--password-stdin]
                        [--json]
       qzsetup plan SETUPFOLDER [--server S] [--port P] [--user U] [--password-stdin] [--json]
                    [--trust PUBKEYFILE]...
       qzsetup verify SETUPFOLDER [--server S] [--port P] [--user U] [--password-stdin] [--json]
                      [--trust PUBKEYFILE]...
       qzsetup keygen NAME [--output PATH] [--password-stdin]
       qzsetup sign SETUPFOLDER KEYFILE [--password-stdin]
       qzsetup history [SETUPFOLDER] [--server S] [--port P] [--user U] [--password-stdin]
                       [--json]
       qzsetup backups [SETUPFOLDER] [--server S] [--port P] [--user U] [--password-stdin]
       qzsetup --help | --version

create   Logs in to the source server NAME as USER and builds a setup folder of one packing list
         or one application, as the setup creator's "Create Setup Program" does.
         --data OPTION:FORM   carry the records of FORM (packing lists only; repeatable, in
                              order) with duplicate-request-ID handling OPTION:
                              1 generate new IDs for all records, 2 reject duplicates,
                              3 generate new IDs for duplicates, 4 replace old records,
                              5 update old records with the new data; 4 is not offered
                              for the Group and User forms, as in the window
         --target-server, --target-port, --target-user
                              the target's connection details written into the manifest
         --disable-filters    disable the target's enabled filters while installing
         --replace            replace existing objects on the target; with it
         --delete-extra-fields  delete fields that exist only on the target, and
         --conflicts 0|1|2    conflicting types: 0 display conflict error, 1 take no action,
                              2 replace with new type
         --title, --subtitle  the installer's two banner lines
         --program-folder DIR the folder that holds QZInstaller.dat and the four runtime
                              libraries, and in which the setup folder is made (default: the
                              working directory)
         --yes                go on although the data list, the target server or the target
                              user is missing; without it such a setup is not created and the
                              question is printed
         --sign KEYFILE       sign the new setup with the secret key file (see sign); its
                              passphrase is asked after the password, or read as the second
                              line of standard input with --password-stdin
         Prints each progress text as a line and the setup folder's path as the last line.
         Exit status: 0 created; 1 the build failed; 2 wrong arguments or the login failed;
         3 not created because items were missing and --yes was not given.

install  Runs the installer's Install command in SETUPFOLDER with the manifest's login values,
         each replaced by its option when given. Prints the status lines and, at the end, the
         message log. An install of the same target that did not finish (killed, crashed) is
         put right first: the filters it disabled are enabled again, and an unfinished install
         of this setup is resumed: the steps that went through are skipped, those that failed
         run again. A journal of this setup that cannot be trusted stops the install.
         --restart            run every step, even when the install could be resumed or its
                              journal cannot be trusted
         --trust PUBKEYFILE   trust this signer's public key for this run too (repeatable)
         --no-backup          take no backup first (with a warning)
         --again              install a setup that was installed on the target before (its
                              digest is in the target's history) although its data files give
                              records new request IDs (options 1 and 3): without it such an
                              install stops before any change, exit status 2
         After the integrity record, the setup's signature is checked: a signature that does
         not match the setup is refused; under the signing policy "signed" so is a setup that
         is unsigned or signed by a key not trusted here; under "unsigned" (the default) such a
         setup installs with a warning line.
         SETUPFOLDER may also be given as its manifest, SETUPFOLDER/QZInstaller.ini.
         Before its first change the install writes a backup of what it will replace, create
         and overwrite on the target and prints its folder on a line "Backup: FOLDER"; a backup
         that cannot be written stops the install before any change. Records the target did
         not store are written to rejected/<run>/<form>.qzx in the state folder of the target;
         the message log names them.
         One install, recovery or rollback of a target runs at a time, from any machine and by
         any name or port of the server: another is refused with the run that holds it named.
         SIGINT, SIGTERM or SIGHUP stop the install after the running import: the filters are
         enabled again and the install can be resumed by running it again. A signal during the
         last step is reported the same way.
         Exit status: 0 every step succeeded; 1 setup finished with errors (see the message
         log); 2 it stopped before the imports (manifest missing, login or initialisation
         failed, another install of the target running) or the arguments are wrong; 130, 143,
         129 interrupted by SIGINT, SIGTERM, SIGHUP.

recover  Logs in as install does and only enables again the filters that unfinished installs
         of the target disabled; this setup's install journal keeps the steps that went through
         for the next install. Exit status: 0 recovered; 1 a filter could not be enabled or a
         journal could not be trusted (see the messages); 2 the login failed or the arguments
         are wrong; 130, 143, 129 a signal came meanwhile.

plan     Shows what installing SETUPFOLDER would change on the target, changing nothing: each
         object new, identical, different or of a conflicting type and whether it would be
         created, replaced, refused or kept; each data file's records, how many of their IDs the
         target has and what the duplicate option does with them; the filters that would be
         disabled and enabled again. --json prints the same as one JSON object. A setup
         without an integrity record is planned with a warning, as install does.
         Exit status: 0 nothing would be refused or rejected; 1 something would; 2 wrong
         arguments, a setup that does not match its integrity record or cannot be read, one
         whose signature is refused (as for install; --trust as there), or a failed login.

verify   After an install, checks that the target holds every object of SETUPFOLDER as the setup
         defines it and every record of its data files as their duplicate option means; prints
         each difference (--json: one JSON object). Exit status: 0 nothing differs; 1 something
         differs; 2 as for plan.

rollback Puts the target of BACKUPFOLDER back to what the backup recorded: restores replaced
         objects, deletes created objects and records, restores overwritten records; enabled
         filters are off meanwhile. Unfinished installs and rollbacks of the target are put
         right first, and the install it undoes is not resumed later. The login comes from the
         backup, each value replaced by its option; the password is asked. BACKUPFOLDER is a
         folder that an install printed as "Backup: FOLDER", not a setup folder. Refuses a
         damaged backup, a backup of another target and a backup rolled back already. Exit
         status: 0 rolled back; 1 some steps failed (it may be run again); 2 refused, nothing
         changed, or wrong arguments.

keygen   Makes a signer's Ed25519 key pair for NAME: PATH.qzkey, the secret key sealed with a
         passphrase (asked twice, or one line of standard input with --password-stdin), readable
         by its owner only; and PATH.qzpub, the public key with NAME and its fingerprint, to
         hand to those who install. PATH defaults to NAME with every character outside
         A-Z a-z 0-9 . _ - written as _. Existing files are never overwritten.
         Exit status: 0 made; 2 wrong arguments or the files could not be made.

sign     Signs SETUPFOLDER with the secret key file KEYFILE (its passphrase is asked): writes
         QZInstaller.sig, which signs the setup's integrity record with the signer's name and
         the time, replacing an earlier signature and changing no other file. A setup that does
         not match its integrity record, or has none, is not signed.
         Exit status: 0 signed; 2 refused, or wrong arguments.

history  Prints the target's install history, newest first: every install, recovery and
         rollback with its setup, user, host, start, end, outcome, counts and folders
         (--json: a JSON array). The target is the manifest's of SETUPFOLDER, each value
         replaced by its option, or --server, --port and --user without a folder.

backups  Lists the backups the target's history names, newest first, and whether each is in
         this machine's state folder and was rolled back.

Run logs: every create, install, recover and rollback writes a transcript of itself: the
         command and its options (never a password), each status line and message with its
         time (UTC), message boxes, questions and their answers, then the steps, outcome, exit
         status, backup, rejected-records folder and history line. It is written as the run goes
         (a killed run leaves what happened up to then) into logs/ of the server's state folder,
         $XDG_STATE_HOME/qz/targets/<server id>/logs/ (for create, the source server's), named
         <UTC time>-<command>-<process id>.log; a run that reaches no server leaves it in
         $XDG_STATE_HOME/qz/logs/. Files are 0600 in 0700 folders; each folder keeps the newest
         100. The path is printed once as "Log: PATH" among the lines: after "Backup: FOLDER"
         (install), before the setup folder's line, which stays the last (create), after the
         status lines (recover) or the report (rollback).
--json   (create, install, recover, rollback) prints one JSON object on standard output at the
         end, and nothing else there: the status and progress lines go to standard error. It
         holds "command", "outcome", "exitStatus" and "log" (null without a file); install and
         recover add "setup", "steps" (each with "number", "step", "result": succeeded, failed,
         done before or not run, and "recordsNotStored"), "backup", "rejected" (null when
         none), "history" (the run's history line) and "messages" (the message log); rollback
         adds "backup" and "lines"; create adds "setup" (null when none was made), "objects",
         "records", "lines" and "error".

--version prints the program's version.

Passwords are read from a prompt that does not echo and names the user and server, or as one
line of standard input with --password-stdin; never from an argument or the environment.
install, recover, plan, verify, history and backups use the manifest's PASSWORD line when it has
one and --password-stdin is not given.
)";
}

}  // namespace qz::qzsetup
