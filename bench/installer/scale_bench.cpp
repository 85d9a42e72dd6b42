// Time against the number of objects: an application of N forms, each with two filters, two active
// links and a menu (6 objects per form), put in a packing list, created from a source server and
// installed into a target with the `qzsetup` programs a user runs, then planned again, verified and
// rolled back. Every step is a whole program with its own login. Each size prints its times and
// the cost per object; the run fails when the cost per object of a step grows more than 1.5x from
// one size to the next ten times larger. The floor beside it is the sqlite3 program: `.dump` of
// the source (what create reads) and loading that dump into a new database (what install and
// rollback write).
//   bench_scale [--forms N[,N...]] [--rounds R] [--postgres]
//   (default 10,100,1000; 10,000 forms take minutes; --postgres puts the target in PostgreSQL on
//   the cluster QZ_TEST_PG names, else one of its own)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

// Each form brings six objects: the form itself, two filters, two active links and one menu,
// matching the six references that Application adds per form. Every per-object cost divides a
// step's wall time by forms times this number.
constexpr int kObjectsPerForm = 6;
constexpr const char* kPassword = "bench-secret";
constexpr const char* kPackingList = "Scale Setup";

using qzbench::Quoted;
using qzbench::Shell;

// Pads the indent plus the key with spaces to a column of 18, then appends ": value" and a
// newline. For example, Line(3, "name", "X") gives three spaces, "name", eleven spaces, then ":
// X". A key longer than 18 minus the indent is cut short by resize rather than pushing the colon
// right.
std::string Line(int indent, const std::string& key, const std::string& value) {
    std::string line(static_cast<size_t>(indent), ' ');
    line += key;
    line.resize(18, ' ');
    return line + ": " + value + "\n";
}
// Top lines sit at the object's level (indent 3), and Inner lines sit inside a field or action
// block (indent 6).
std::string Top(const std::string& key, const std::string& value) {
    return Line(3, key, value);
}
std::string Inner(const std::string& key, const std::string& value) {
    return Line(6, key, value);
}
// Prefixes the text with its byte count and closes each part with a backslash: Counted("Low")
// gives 3\Low\. Because size() counts bytes, non-ASCII text is counted by its encoded length.
std::string Counted(const std::string& text) {
    return std::to_string(text.size()) + "\\" + text + "\\";
}

// extra holds lines already formatted with Inner; they land after the option line and before the
// closing brace.
std::string Field(int id, const std::string& name, int datatype, int option,
                  const std::string& extra = {}) {
    return "   field {\n" + Inner("id", std::to_string(id)) + Inner("name", name) +
           Inner("datatype", std::to_string(datatype)) + Inner("option", std::to_string(option)) +
           extra + "   }\n";
}

// Zero-pads to six digits so that names sort in numeric order: 7 becomes 000007. Numbers above
// 999999 simply grow longer, and the 16-byte buffer still holds them.
std::string Number(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", i);
    return text;
}

// The definitions of N forms with their workflow and menus, and the packing list of them all.
std::string Application(int forms, const std::string& source) {
    // text gathers every object block in order. references gathers the packing list's lines, which
    // are written once, after all the forms, so the container comes after every object it names.
    std::string text, references;
    for (int i = 1; i <= forms; ++i) {
        // The rollback check in Round looks for this "Scale:F" prefix in the target's form list,
        // so form names must keep it.
        const std::string form = "Scale:F" + Number(i);
        const std::string menu = "Scale:M" + Number(i);
        text += "begin schema\n" + Top("name", form) + Top("schema-type", "1") +
                Top("description", "Generated form " + std::to_string(i)) +
                Field(1, "Request ID", 4, 1, Inner("max-length", "15")) +
                Field(2, "Submitter", 4, 1, Inner("max-length", "254")) +
                Field(3, "Create Date", 7, 1) +
                Field(4, "Assigned To", 4, 2, Inner("max-length", "254")) +
                Field(5, "Last Modified By", 4, 1, Inner("max-length", "254")) +
                Field(6, "Modified Date", 7, 1) +
                Field(7, "Status", 6, 1, Inner("enum-values", "New;Open;Closed")) +
                Field(8, "Short Description", 4, 1, Inner("max-length", "254")) +
                Field(536870913, "Customer", 4, 2, Inner("max-length", "80")) +
                Field(536870914, "Amount", 2, 2) + "end\n";
        // The two filters and the two active links each name their form through a form line.
        // Fields 536870913 and 536870914 are the two non-core fields defined in the schema just
        // above.
        text += "begin filter\n" + Top("name", form + "-Check") + Top("enable", "1") +
                Top("order", "500") + Top("execute-on", "6") + Top("form", form) +
                Top("query", "'Customer' = $NULL$") + "   action {\n" +
                Inner("message", "A customer is needed.") + "   }\nend\n";
        text += "begin filter\n" + Top("name", form + "-Stamp") + Top("enable", "1") +
                Top("order", "510") + Top("execute-on", "2") + Top("form", form) + "   action {\n" +
                Inner("set-field", "536870914\\100\\" + Counted("0")) + "   }\nend\n";
        // The lookup's set-field value embeds the source server's name as a counted string, so
        // every form carries one reference to the server it was created on.
        text += "begin active link\n" + Top("name", form + "-Lookup") + Top("enable", "1") +
                Top("order", "100") + Top("execute-on", "1") + Top("form", form) + "   action {\n" +
                Inner("set-field", "536870913\\102\\" + Counted(source) + Counted(form) +
                                       "536870913\\" + Counted("'Status' = 0")) +
                "   }\nend\n";
        text += "begin active link\n" + Top("name", form + "-Warn") + Top("enable", "1") +
                Top("order", "110") + Top("execute-on", "1") + Top("form", form) + "   action {\n" +
                Inner("message", "Check the amount.") + "   }\nend\n";
        text +=
            "begin char menu\n" + Top("name", menu) + Top("refresh", "0") +
            Top("char-menu", "0\\1\\2\\" + Counted("Low") + "1\\0\\" + Counted("High") + "1\\1\\") +
            "end\n";
        // Each reference is a number, a backslash and a name. The numbers 2, 3, 5 and 7 pair with
        // the form, filters, active links and menu written above, in the same order.
        references += Top("reference", "2\\" + form) + Top("reference", "3\\" + form + "-Check") +
                      Top("reference", "3\\" + form + "-Stamp") +
                      Top("reference", "5\\" + form + "-Lookup") +
                      Top("reference", "5\\" + form + "-Warn") + Top("reference", "7\\" + menu);
    }
    // The packing list is named kPackingList, which is the name Round passes to create as
    // --packing-list.
    text += "begin container\n" + Top("name", kPackingList) + Top("container-type", "3") +
            Top("label", "Scale") + Top("description", "Generated forms") + references + "end\n";
    return text;
}

// name always points at a string literal from Round, so a Step can be copied and kept without
// owning its text.
struct Step {
    const char* name;
    qzbench::Sample sample;
};

class Bench {
  public:
    // Both variables are set with overwrite, so values from the caller's environment do not apply.
    // Server files, journals and backups all land under work_, which main removes at the end.
    Bench(fs::path work, std::string postgres) : work_(std::move(work)), postgres_(postgres) {
        setenv("QZ_SERVER_DIR", (work_ / "servers").c_str(), 1);
        // Install journals and backups stay in the benchmark's folder and go with it.
        setenv("XDG_STATE_HOME", (work_ / "state").c_str(), 1);
        fs::create_directories(work_ / "servers");
        fs::create_directories(work_ / "program");
        const fs::path bin = fs::path(QZ_SETUP_PROGRAM).parent_path();
        // Fills work_/program, which Round passes as --program-folder. A file that was not built
        // is replaced by a one-line text file of the same name, so all five names are always
        // present.
        for (const char* name : {"qzapi60.dll", "qzrpc60.dll", "qzutl60.dll", "qzcatalog_eng.dll",
                                 "QZInstaller.dat"}) {
            // The window installer is built only with the window toolkit; the command line
            // installs without it.
            if (fs::exists(bin / name)) {
                fs::copy_file(bin / name, work_ / "program" / name,
                              fs::copy_options::overwrite_existing);
            } else {
                std::ofstream(work_ / "program" / name) << "stand-in for " << name << "\n";
            }
        }
        // A one-line password file; Run hands its path to TimeProgram whenever password is true.
        std::ofstream(work_ / "password") << kPassword << "\n";
    }

    // Runs a program that must succeed; its output goes to `out`.
    qzbench::Sample Run(const std::vector<std::string>& argv, const std::string& out = "",
                        bool password = true) {
        bool ok = false;
        // With no out given, every such run shares work_/last.out. On failure, the file's whole
        // text goes into the exception message after argv[0] and argv[1], so argv must hold at
        // least two items; every caller here passes three or more.
        const std::string output = out.empty() ? (work_ / "last.out").string() : out;
        qzbench::Sample sample =
            qzbench::TimeProgram(argv, output, &ok, password ? (work_ / "password").string() : "");
        if (!ok) {
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            throw std::runtime_error(argv[0] + " " + argv[1] + " failed:\n" + text.str());
        }
        return sample;
    }

    void MakeServer(const std::string& name, int port, bool inPostgres) {
        // Both possible files are removed first, so a name reused across sizes starts from
        // nothing, whichever backend it used before.
        fs::remove(work_ / "servers" / (name + ".qzdb"));
        fs::remove(work_ / "servers" / (name + ".qzpg"));
        std::vector<std::string> argv = {QZ_SERVER_PROGRAM, "create", name};
        if (inPostgres) {
            // Each target its own database, so that nothing of an earlier one is left.
            const std::string database =
                "qzscale_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
            bool ok = false;
            Shell("psql " + Quoted(postgres_) + " -qc 'CREATE DATABASE " + database + "' 2>&1",
                  &ok);
            if (!ok) throw std::runtime_error("cannot create database " + database);
            // The cluster's connection string with this database's dbname appended, built by
            // Conninfo.
            argv.insert(argv.end(), {"--postgres", Conninfo(database)});
        }
        argv.insert(argv.end(),
                    {"--port", std::to_string(port), "--admin", "Bench", "--password-stdin"});
        Run(argv);
    }

    // The connection string of the cluster with another database.
    std::string Conninfo(const std::string& database) const {
        return postgres_ + " dbname=" + database;
    }

    // The order is required. create runs while the target does not yet exist. plan then runs
    // against the fresh target, install runs, plan runs again with the objects present, then
    // verify, and finally rollback, which uses the backup folder that install named. floor is
    // filled under the keys "create" and "install".
    std::vector<Step> Round(int forms, const std::string& target, int port, bool inPostgres,
                            std::map<std::string, qzbench::Sample>& floor) {
        std::vector<Step> steps;
        const std::string out = (work_ / "create.out").string();
        steps.push_back({"create", Run({QZ_SETUP_PROGRAM,
                                        "create",
                                        "--server",
                                        "scale_source",
                                        "--port",
                                        "2020",
                                        "--user",
                                        "Bench",
                                        "--password-stdin",
                                        "--packing-list",
                                        kPackingList,
                                        "--target-server",
                                        target,
                                        "--target-port",
                                        std::to_string(port),
                                        "--target-user",
                                        "Bench",
                                        "--replace",
                                        "--program-folder",
                                        (work_ / "program").string(),
                                        "--yes"},
                                       out)});
        // The setup's folder is taken to be the last non-empty line of create's output.
        const std::string setup = LastLine(out);
        // The target is made only after create, so whatever an earlier size left on it is gone
        // before plan.
        MakeServer(target, port, inPostgres);
        const std::vector<std::string> login = {"--password-stdin"};
        steps.push_back({"plan (new)", Run({QZ_SETUP_PROGRAM, "plan", setup, "--password-stdin"})});
        const std::string installOut = (work_ / "install.out").string();
        steps.push_back(
            {"install", Run({QZ_SETUP_PROGRAM, "install", setup, "--password-stdin"}, installOut)});
        // Read right after install, before the next Run could reuse the output path; if no
        // "Backup: " line is found, it throws.
        const std::string backup = BackupFolder(installOut);
        steps.push_back(
            {"plan (present)", Run({QZ_SETUP_PROGRAM, "plan", setup, "--password-stdin"})});
        const std::string verifyOut = (work_ / "verify.out").string();
        steps.push_back(
            {"verify", Run({QZ_SETUP_PROGRAM, "verify", setup, "--password-stdin"}, verifyOut)});
        steps.push_back(
            {"rollback", Run({QZ_SETUP_PROGRAM, "rollback", backup, "--password-stdin"})});
        // After the rollback the target holds none of the setup's forms.
        bool ok = false;
        // Lists the target's forms through the server program; any name starting with "Scale:F" in
        // that listing fails the round.
        const std::string left =
            Shell(Quoted(QZ_SERVER_PROGRAM) + " ls " + target + " forms 2>&1", &ok);
        if (!ok || left.find("Scale:F") != std::string::npos) {
            throw std::runtime_error("the rollback left forms on the target:\n" + left);
        }
        // Removes the setup and backup folders so the next size starts without them.
        fs::remove_all(setup);
        fs::remove_all(backup);

        // The floor: the sqlite3 program dumps the source and loads the dump into a new file.
        const fs::path dump = work_ / "dump.sql", loaded = work_ / "loaded.db";
        // Removing loaded.db makes .read build a new database instead of adding to the previous
        // size's tables.
        fs::remove(loaded);
        // The dump's output becomes dump.sql; the password is off because sqlite3 takes no login.
        floor["create"] =
            Run({"sqlite3", (work_ / "servers" / "scale_source.qzdb").string(), ".dump"},
                dump.string(), false);
        floor["install"] = Run({"sqlite3", loaded.string(), ".read " + dump.string()}, "", false);
        (void)forms;
        return steps;
    }

  private:
    // Returns the last non-empty line, or "" when the file is missing or holds none.
    static std::string LastLine(const std::string& path) {
        std::ifstream in(path);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return last;
    }
    // Returns the rest of the first line containing "Backup: "; 8 is the length of that marker.
    static std::string BackupFolder(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("Backup: ");
            if (at != std::string::npos) return line.substr(at + 8);
        }
        throw std::runtime_error("the install named no backup folder");
    }

    fs::path work_;
    std::string postgres_;
    int databases_ = 0;
};

// Splits the list on commas: "10,100" gives {10, 100}. Each item goes through std::stoi, so "1e3"
// is read as 1.
std::vector<int> Sizes(const std::string& list) {
    std::vector<int> sizes;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) sizes.push_back(std::stoi(item));
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {10, 100, 1000};
    bool postgres = false;
    // --forms takes the next argument only when one follows; otherwise the default sizes stay.
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--forms" && i + 1 < argc) sizes = Sizes(argv[++i]);
        if (option == "--postgres") postgres = true;
    }
    const fs::path work =
        fs::temp_directory_path() / ("qz-bench-scale-" + std::to_string(getpid()));
    std::string conninfo;
    if (postgres) {
        const char* given = std::getenv("QZ_TEST_PG");
        if (!given || !*given) {
            std::fprintf(stderr, "bench_scale: --postgres needs QZ_TEST_PG\n");
            return 2;
        }
        conninfo = given;
        // qzserver reaches a server in PostgreSQL as the role libpq's defaults name.
        const size_t user = conninfo.find("user=");
        if (user != std::string::npos) {
            setenv("PGUSER", conninfo.substr(user + 5, conninfo.find(' ', user) - user - 5).c_str(),
                   0);
        }
    }
    bool failed = false;
    try {
        Bench bench(work, conninfo);
        std::printf("%-8s %-8s %-15s %9s %9s %12s\n", "forms", "objects", "step", "wall s", "CPU s",
                    "ms/object");
        // Keyed by step name or floor label. A cost is compared only when this size has exactly
        // ten times the objects of the one before: with 10,100,1000 that gives 60, 600, 6000, and
        // each later size is compared; with 10,1000, none is.
        std::map<std::string, double> lastCost;
        int lastObjects = 0;
        for (int forms : sizes) {
            const int objects = forms * kObjectsPerForm;
            // The source is recreated for each size, so it holds only this size's application.
            bench.MakeServer("scale_source", 2020, false);
            std::ofstream(work / "application.def") << Application(forms, "scale_source");
            bench.Run(
                {QZ_SERVER_PROGRAM, "import", "scale_source", (work / "application.def").string()},
                "", false);
            std::map<std::string, qzbench::Sample> floor;
            // A server in PostgreSQL answers on the cluster's port.
            int port = 3030;
            if (postgres) {
                const size_t at = conninfo.find("port=");
                // std::atoi reads the digits after "port=" and stops at the first non-digit, such
                // as the space before the next keyword.
                if (at != std::string::npos) port = std::atoi(conninfo.c_str() + at + 5);
            }
            std::vector<Step> steps = bench.Round(forms, "scale_target", port, postgres, floor);
            // The map yields "create" before "install", which are labelled dump and load. The
            // floor's growth is printed but never fails the run.
            for (const auto& [name, sample] : floor) {
                const std::string label =
                    "floor: " + std::string(name == "create" ? "dump" : "load");
                // Milliseconds per object: for example, 3 s of wall time over 600 objects gives
                // 5.0.
                const double cost = 1000 * sample.wall / objects;
                std::printf("%-8d %-8d %-15s %9.3f %9.3f %12.4f\n", forms, objects, label.c_str(),
                            sample.wall, sample.cpu, cost);
                auto last = lastCost.find(label);
                if (last != lastCost.end() && objects == 10 * lastObjects) {
                    std::printf("  (the floor's cost per object grew %.2fx)\n",
                                cost / last->second);
                }
                lastCost[label] = cost;
            }
            for (const Step& step : steps) {
                const double cost = 1000 * step.sample.wall / objects;
                std::printf("%-8d %-8d %-15s %9.3f %9.3f %12.4f\n", forms, objects, step.name,
                            step.sample.wall, step.sample.cpu, cost);
                auto last = lastCost.find(step.name);
                // For example, 5 ms per object at 600 objects and 8 ms at 6000 is 1.6x, which is
                // over 1.5x and marks the run failed.
                if (last != lastCost.end() && objects == 10 * lastObjects &&
                    cost > 1.5 * last->second) {
                    std::printf("  NOT LINEAR: %s costs %.2fx per object of %d objects\n",
                                step.name, cost / last->second, lastObjects);
                    failed = true;
                }
                lastCost[step.name] = cost;
            }
            lastObjects = objects;
            const std::string what = std::to_string(forms) + " forms";
            // Only create, install and rollback get a ratio: create against the dump, and install
            // and rollback against loading the dump. The size passed is 0.
            for (const Step& step : steps) {
                const std::string name = step.name;
                const char* peer = name == "create" ? "create" : "install";
                if (name != "create" && name != "install" && name != "rollback") continue;
                qzbench::Medians ours{step.sample.wall, step.sample.cpu, 0};
                qzbench::Medians theirs{floor[peer].wall, floor[peer].cpu, 0};
                qzbench::Report(
                    name + ", " + what + (postgres ? " (PostgreSQL target)" : ""),
                    std::string("sqlite3 ") + (name == "create" ? ".dump" : "load of the dump"), 0,
                    ours, theirs);
            }
            for (const Step& step : steps) {
                const std::string name = step.name;
                // At 10,000 forms or more, each plan step and verify must take under 30 s.
                // rfind("plan", 0) == 0 is a prefix test, so it matches both "plan (new)" and
                // "plan (present)".
                if (forms >= 10000 && name.rfind("plan", 0) == 0 && step.sample.wall >= 30) {
                    std::printf("  OVER TARGET: %s took %.1f s (target 30 s)\n", step.name,
                                step.sample.wall);
                    failed = true;
                }
                if (forms >= 10000 && name == "verify" && step.sample.wall >= 30) {
                    std::printf("  OVER TARGET: verify took %.1f s (target 30 s)\n",
                                step.sample.wall);
                    failed = true;
                }
            }
            // Each size's lines appear before the next size starts, which can take minutes.
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_scale: %s\n", error.what());
        failed = true;
    }
    // The error_code overload keeps a failed removal from throwing outside the try. The removal
    // runs after both success and failure.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return failed ? 1 : 0;
}
