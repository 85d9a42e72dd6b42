// Real stand-in servers, a creator program folder and setup folders for end-to-end install tests.
#ifndef QZ_TESTS_INSTALLER_ENGINE_SERVERFIXTURE_H
#define QZ_TESTS_INSTALLER_ENGINE_SERVERFIXTURE_H

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildSurroundings.h"
#include "InstallPipeline.h"
#include "InstallerWindow.h"
#include "RecordingInstallerWindow.h"
#include "Query.h"
#include "QzServerAdmin.h"
#include "RecordingSurroundings.h"
#include "SetupBuilder.h"
#include "SetupRequest.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace qz::testing {

namespace fs = std::filesystem;

// One temporary folder per test program: its servers, program folder and setups.
inline const fs::path& TestRoot() {
    static const qz::test::TempFolder folder("qz_install");
    static const fs::path root = [] {
        const fs::path& made = folder.Path();
        fs::create_directories(made / "servers");
        setenv("QZ_SERVER_DIR", (made / "servers").c_str(), 1);
        // Install journals, target locks, backups and rejected records stay inside the test's
        // folder.
        fs::create_directories(made / "state");
        setenv("XDG_STATE_HOME", (made / "state").c_str(), 1);
        return made;
    }();
    return root;
}

inline std::string ReadBytes(const fs::path& path) {
    return qz::test::ReadFile(path);
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The folder the creator copies from: the real runtime libraries of this build where they exist,
// files of our own for the rest.
inline std::string ProgramFolder() {
    fs::path folder = TestRoot() / "program";
    if (!fs::exists(folder)) {
        fs::create_directories(folder);
        const char* binDir = std::getenv("QZ_BIN_DIR");
        for (const char* name : {"qzapi60.dll", "qzrpc60.dll", "qzutl60.dll", "qzcatalog_eng.dll",
                                 "QZInstaller.dat"}) {
            fs::path built = binDir ? fs::path(binDir) / name : fs::path();
            if (binDir && fs::exists(built)) {
                fs::copy_file(built, folder / name, fs::copy_options::overwrite_existing);
            } else {
                WriteBytes(folder / name, std::string("stand-in for ") + name + "\n");
            }
        }
    }
    return folder.string() + "/";
}

inline void CreateServer(const std::string& name, int port, const std::string& user,
                         const std::string& password) {
    TestRoot();
    fs::remove(fs::path(platform::ServerDirectory()) / (name + ".qzdb"));
    platform::AdminResult made = platform::CreateServer(name, port, user, password);
    if (!made.ok) throw std::runtime_error("cannot create server " + name + ": " + made.message);
}

// Tab-separated rows of a read-only statement on a server.
inline std::string Sql(const std::string& server, const std::string& sql) {
    std::string rows;
    platform::AdminResult run = platform::RunSql(server, sql, rows);
    if (!run.ok)
        throw std::runtime_error("SQL on " + server + " failed: " + sql + ": " + run.message);
    return rows;
}

// The server's own identity, which keys its state folder.
inline std::string ServerIdOf(const std::string& server) {
    std::string id = Sql(server, "SELECT serverId FROM qzidentity");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

// The packing list with the most references.
inline const char* const kLargestPackingList =
    "SELECT a.name FROM qzcontainer a, qzreference b WHERE a.containerType = 3 AND "
    "b.containerId = a.containerId GROUP BY a.name ORDER BY COUNT(*) DESC, a.name LIMIT 1";

inline std::vector<std::string> Lines(const std::string& rows) {
    std::vector<std::string> lines;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Changes a server's database directly, as an administrator would with the database tool: the
// client API runs no statement that writes.
inline void WriteSql(const std::string& server, const std::string& sql) {
    fs::path file = fs::path(platform::ServerDirectory()) / (server + ".qzdb");
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("SQL on " + server + " failed: " + message);
}

// The table of a form's records on a server: "T" and its form id.
inline std::string FormTable(const std::string& server, const std::string& form) {
    std::string id = Sql(server, "SELECT schemaId FROM qzschema WHERE name = '" + form + "'");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    if (id.empty()) throw std::runtime_error("no form " + form + " on " + server);
    return "T" + id;
}

inline int RecordCount(const std::string& server, const std::string& form) {
    return std::stoi(Sql(server, "SELECT COUNT(*) FROM " + FormTable(server, form)));
}

// Logs in to a server as the setup creator's login does.
inline void LogIn(ApiControl& control, ApiStatusList& status, const std::string& server, int port,
                  const std::string& user, const std::string& password) {
    ApiInitialize(&control, &status);
    ApiFreeStatusList(&status, 0);
    control.cacheId = 0;
    std::snprintf(control.user, sizeof control.user, "%s", user.c_str());
    std::snprintf(control.password, sizeof control.password, "%s", password.c_str());
    control.language[0] = '\0';
    std::snprintf(control.server, sizeof control.server, "%s", server.c_str());
    ApiSetServerPort(&control, control.server, port, 0, &status);
    ApiFreeStatusList(&status, 0);
}

// Grows a form's records to at least `wanted` by importing its own records again with new request
// IDs, doubling each time.
inline void GrowRecords(const std::string& server, int port, const std::string& user,
                        const std::string& password, const std::string& form, int wanted) {
    SourceConnection connection;
    LogIn(connection.control, connection.status, server, port, user, password);
    while (RecordCount(server, form) < wanted) {
        ApiExportItem item{};
        item.itemType = API_ITEM_RECORDS;
        std::snprintf(item.itemName, sizeof item.itemName, "%s", form.c_str());
        ApiExportItemList items{1, &item};
        char* text = nullptr;
        ApiExportDefinitions(&connection.control, &items, nullptr, 0, nullptr, &text,
                             &connection.status);
        ApiFreeStatusList(&connection.status, 0);
        if (!text) throw std::runtime_error("no records exported from " + form);
        int before = RecordCount(server, form);
        ApiImportDefinitions(&connection.control, &items, text, API_IMPORT_DUP_NEW_ID_ALL,
                             &connection.status);
        ApiFreeText(text);
        ApiFreeStatusList(&connection.status, 0);
        if (RecordCount(server, form) <= before) throw std::runtime_error("records did not grow");
    }
}

// Builds a setup with the creator's engine; the path of the setup folder, ending with "/".
inline std::string BuildSetup(const SetupRequest& request, const std::string& server, int port,
                              const std::string& user, const std::string& password) {
    SourceConnection connection;
    LogIn(connection.control, connection.status, server, port, user, password);
    RecordingSurroundings surroundings({}, QuestionAnswer::Yes);
    BuildReport report;
    int built =
        request.containerKind == ContainerKind::PackingList
            ? CreatePackingListSetup(request, connection, ProgramFolder(), surroundings, &report)
            : CreateApplicationSetup(request, connection, ProgramFolder(), surroundings, &report);
    if (built != 1 || report.setupFolder.empty()) {
        throw std::runtime_error("the setup was not built: " + report.error);
    }
    return report.setupFolder;
}

// A copy of a setup folder that a test may change.
inline std::string CopySetup(const std::string& setupFolder, const std::string& name) {
    fs::path copy = TestRoot() / "copies" / name;
    fs::remove_all(copy);
    fs::create_directories(copy.parent_path());
    fs::copy(setupFolder, copy, fs::copy_options::recursive);
    return copy.string() + "/";
}

// Runs the Install command in a setup folder as the installer does after start-up.
inline installer::InstallOutcome InstallSetup(const std::string& setupFolder,
                                              const installer::LoginValues& login,
                                              installer::InstallerWindow& window) {
    installer::InstallerState state;
    state.installerFolder = setupFolder;
    if (!installer::ReadInstallerSettings(state)) {
        throw std::runtime_error("no manifest in " + setupFolder);
    }
    installer::TrimBannerTexts(state.settings);
    return installer::Install(state, login, window);
}

}  // namespace qz::testing

#endif
