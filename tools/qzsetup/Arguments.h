// The command line of qzsetup: its subcommands and their options.
#ifndef QZ_TOOLS_QZSETUP_ARGUMENTS_H
#define QZ_TOOLS_QZSETUP_ARGUMENTS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::qzsetup {

struct CreateArguments {
    // The source server and its login.
    std::string server;
    std::string port;  // decimal digits, or empty for the server's default port
    std::string user;
    bool passwordStdin = false;

    bool packingList = true;  // false: an application
    std::string containerName;
    std::vector<std::pair<std::string, char>> dataRows;  // form name and option digit, in order

    std::string targetServer;
    std::string targetPort;
    std::string targetUser;
    bool disableFilters = false;
    bool replaceObjects = false;
    bool deleteExtraFields = false;
    int conflictingTypes = 0;
    std::string title;
    std::string subtitle;
    std::string programFolder;  // empty: the working directory
    bool yes = false;
    std::string signKey;  // a secret key file to sign the new setup with, or empty
    bool json = false;    // one JSON object on standard output, the lines on standard error
};

struct InstallArguments {
    std::string setupFolder;
    // Each overrides the manifest's value when given.
    std::optional<std::string> server;
    std::optional<std::string> port;
    std::optional<std::string> user;
    bool passwordStdin = false;
    bool noBackup = false;  // install without taking a backup of the target first
    // Run every step even when an unfinished install of this setup could be resumed.
    bool restart = false;
    std::vector<std::string> trustedKeys;  // public key files trusted for this run (--trust)
    // Install a setup that was installed on the target before although its data files give
    // records new request IDs.
    bool again = false;
    bool json = false;  // install and recover: one JSON object at the end on standard output
};

// keygen NAME: a signer's key pair.
struct KeygenArguments {
    std::string name;
    std::string output;  // the files' path without extension; empty: made from the name
    bool passwordStdin = false;
};

// sign SETUPFOLDER KEYFILE
struct SignArguments {
    std::string setupFolder;
    std::string keyFile;
    bool passwordStdin = false;
};

struct RollbackArguments {
    std::string backupFolder;
    // Each overrides the backup's value when given.
    std::optional<std::string> server;
    std::optional<std::string> port;
    std::optional<std::string> user;
    bool passwordStdin = false;
    bool json = false;
};

// plan and verify: the same target options as install, and the form of the output.
struct CheckArguments {
    InstallArguments target;
    bool json = false;
};

struct ParsedCommand {
    enum class Kind {
        Help,
        Version,
        Create,
        Install,
        Plan,
        Verify,
        Recover,
        Rollback,
        Keygen,
        Sign,
        History,  // check: the target's install history; the setup folder is optional
        Backups,  // check: the backups the target's history names
        Error
    } kind = Kind::Error;
    std::string error;  // for Error: what is wrong with the command line
    CreateArguments create;
    InstallArguments install;  // also for Recover, which takes the same options but --restart
    CheckArguments check;      // plan and verify
    RollbackArguments rollback;
    KeygenArguments keygen;
    SignArguments sign;
};

// Parses the arguments after the program name.
ParsedCommand ParseArguments(const std::vector<std::string>& arguments);

// The text of qzsetup --help.
const char* HelpText();

}  // namespace qz::qzsetup

#endif
