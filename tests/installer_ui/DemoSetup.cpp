/*
 * Creates a demo source server and a creator's program folder under one root, then builds a
 * packing-list setup from that server and returns its folder. Environment variables point server
 * data and state at the root for the rest of the process, so later calls see them too. Every
 * failure returns an empty string with *error set.
 */
#include "DemoSetup.h"

#include <cstdlib>
#include <cstring>

#include "QzServerAdmin.h"
#include "RecordingSurroundings.h"
#include "SetupBuilder.h"
#include "SourceServer.h"

namespace qz::installer::test {

namespace fs = std::filesystem;

std::string BuildDemoSetup(const fs::path& root, const char* source, int port, const char* password,
                           const SetupRequest& request, std::string* error) {
    const fs::path servers = root / "servers";
    fs::create_directories(servers);
    // setenv with overwrite 1 replaces any value the process already had, so servers are made
    // under this root and nowhere else.
    setenv("QZ_SERVER_DIR", servers.c_str(), 1);
    // Install journals, target locks and run logs stay inside the suite's folder.
    fs::create_directories(root / "state");
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    platform::AdminResult made = platform::CreateServer(source, port, "Demo", password);
    // Demo content is loaded only once the server exists; the message of whichever step failed
    // goes to *error.
    if (made.ok) made = platform::LoadDemoContent(source);
    if (!made.ok) {
        *error = made.message;
        return {};
    }

    // The creator's program folder: the installer and the four runtime libraries.
    const fs::path programFolder = root / "program";
    fs::create_directories(programFolder);
    const char* binDirectory = std::getenv("QZ_BIN_DIR");
    if (binDirectory == nullptr) {
        *error = "QZ_BIN_DIR names the build's program folder";
        return {};
    }
    for (const char* file :
         {"QZInstaller.dat", "qzapi60.dll", "qzrpc60.dll", "qzutl60.dll", "qzcatalog_eng.dll"}) {
        // copy_file with default options throws when the target exists, so root/program must not
        // hold these files already.
        fs::copy_file(fs::path(binDirectory) / file, programFolder / file);
    }

    // The connection logs in as Demo with the server's password; the port is passed only to
    // CreateServer.
    SourceConnection connection;
    std::strncpy(connection.control.user, "Demo", sizeof connection.control.user - 1);
    std::strncpy(connection.control.password, password, sizeof connection.control.password - 1);
    std::strncpy(connection.control.server, source, sizeof connection.control.server - 1);
    RecordingSurroundings surroundings({}, QuestionAnswer::Yes);
    BuildReport report;
    // Questions from the build are answered Yes; any result other than 1 counts as failure, with
    // its text in the report.
    if (CreatePackingListSetup(request, connection, programFolder.string() + "/", surroundings,
                               &report) != 1) {
        *error = report.error;
        return {};
    }
    return report.setupFolder;
}

}  // namespace qz::installer::test
