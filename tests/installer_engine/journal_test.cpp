// The install journal: its text and checks, its files and lock, and what Install and Recover do
// with the journals they find on a real stand-in target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "Backup.h"
#include "BackupFiles.h"
#include "InstallJournal.h"
#include "SetupFile.h"
#include "Imports.h"
#include "SetupPaths.h"
#include "RejectedRecords.h"
#include "ServerFixture.h"
#include "StateFolder.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;
using namespace qz::testing;

namespace {

// Two servers' identities, for journals and locks without a server.
const std::string kSrv7(32, '7'), kSrv8(32, '8');

// SHA-256 from coreutils, apart from the library the journal uses.
std::string Sha256Sum(const std::string& bytes) {
    // Runs the digest through a file under TestRoot and the sha256sum tool, so the journal's
    // checksums are checked against code the journal does not share. Every call reuses the same
    // input file and overwrites the bytes of the previous call.
    fs::path file = TestRoot() / "sha256_input";
    WriteBytes(file, bytes);
    // The path is put in single quotes for the shell that popen starts, so a space in TestRoot
    // stays inside one argument.
    std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sha256sum");
    // The extra zeroed byte ends the string right after the 64 hex digits, so the returned digest
    // leaves out the file name that sha256sum prints after it.
    char digest[65] = {};
    size_t got = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    // Fewer than 64 characters means the tool did not run or printed nothing, and no test should
    // compare against a partial digest.
    if (got != 64) throw std::runtime_error("sha256sum gave no digest");
    return digest;
}

// A journal text whose lines were changed and whose checksums were made to match again: each
// seals its entry and the checksum before it.
std::string Resealed(const std::string& text) {
    // seal starts empty, so the first checksum covers only its own entry, as the header seal does
    // in round_trips_any_name. Each later one is SHA-256 of the previous seal followed by the
    // entry's lines, e.g. seal2 = Sha256Sum(seal1 + "step 1 ok ...\n"). Lines after the last
    // checksum line are returned unsealed.
    std::string out, entry, seal;
    size_t start = 0;
    while (start < text.size()) {
        // When no newline is left, find gives npos: substr then takes the rest of the text and
        // start jumps to its size, which ends the loop. That last line still gets a newline added
        // to the entry.
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Only a line starting with "checksum " closes an entry; its old digest is dropped and the
        // recomputed one is written in its place.
        if (line.rfind("checksum ", 0) == 0) {
            seal = Sha256Sum(seal + entry);
            out += entry + "checksum " + seal + "\n";
            entry.clear();
        } else {
            entry += line + "\n";
        }
    }
    return out + entry;
}

// Drops the last checksum line and everything after it, so the final entry's lines are left with
// no checksum to cover them.
std::string Body(const std::string& text) {
    return text.substr(0, text.rfind("checksum "));
}

// Each test gets an empty state folder of its own, and XDG_STATE_HOME is overwritten to point at
// it, so journals and locks left by earlier tests or runs are not found.
void UseStateFolder(const std::string& name) {
    fs::path state = TestRoot() / ("state_" + name);
    fs::remove_all(state);
    fs::create_directories(state);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
}

// The filter names test escaping: a newline, a percent sign (written as %25, as the refusal cases
// show), a tab, bytes that are not ASCII and an empty name must each stay on one line and come
// back unchanged. The pending import's second count, 345678901234, does not fit in 32 bits.
JournalContents SampleContents() {
    JournalContents contents;
    contents.server = "target one";
    contents.port = 3030;
    contents.setup = {"/setups/Service Desk_1/", "QZInstaller.ini", std::string(64, 'a')};
    contents.disabledFilters = {"plain", "line\nbreak", "per%cent", "tab\there", "\xE9t\xE9", ""};
    contents.completedSteps = {{1, false, "Importing Group form"},
                               {2, true, "Importing data file data\\Group_0.qzx/5/Group"},
                               {3, true, "Importing data file data\\Ticket_2.qzx/1/Ticket", true}};
    contents.pendingImports = {
        {4, "Importing data file data\\User_1.qzx/1/User", "Ticket: open\nnow", 12, 345678901234}};
    return contents;
}

TEST(JournalTextTest, round_trips_any_name) {
    // The parsed text must give back the same contents, field for field, including every escaped
    // name.
    JournalContents contents = SampleContents();
    std::string text = JournalText(contents);
    std::string problem;
    std::optional<JournalContents> parsed = ParseJournalText(text, &problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(*parsed, contents);
    // One record per line, whatever the names hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
    // The target and the setup are sealed on their own, the rest by a checksum chained to it.
    size_t first = text.find("checksum ");
    // The first checksum's digest follows its 9-character "checksum " prefix and must equal
    // SHA-256 of everything before it, which is the target and the setup.
    std::string headerSeal = text.substr(first + 9, 64);
    EXPECT_EQ(headerSeal, Sha256Sum(text.substr(0, first)));
    // Past "checksum " (9 characters), the 64 hex digits and the newline (1) lies the first line
    // of the body. The last checksum must be SHA-256 of the header seal followed by the whole body
    // up to it, so the body is a single entry chained to the header.
    size_t bodyStart = first + 9 + 65;
    EXPECT_EQ(text.substr(text.rfind("checksum ") + 9, 64),
              Sha256Sum(headerSeal + text.substr(bodyStart, text.rfind("checksum ") - bodyStart)));
}

TEST(JournalTextTest, a_last_entry_cut_short_by_a_crash_never_counted) {
    // The pending imports are cleared so that the appended entry below is the only pending step. A
    // parse of the full text must then show exactly that step.
    JournalContents contents = SampleContents();
    contents.pendingImports.clear();
    const std::string whole = JournalText(contents);
    // The pending step's numbers are its step number, the records before and the records in its
    // file, as the parse back shows with recordsInFile 3. Its form name goes on a line of its own.
    std::string entry = "pending-step 4 12 3 Importing data file x/1/User\npending-form User\n";
    // The new entry is sealed as an append seals it: SHA-256 of the previous checksum's digest
    // followed by the entry's lines.
    std::string seal = whole.substr(whole.rfind("checksum ") + 9, 64);
    std::string appended = whole + entry + "checksum " + Sha256Sum(seal + entry) + "\n";
    std::string problem;
    // torn starts true, so the parser itself has to set it false for the complete text.
    bool torn = true;
    std::optional<JournalContents> parsed = ParseJournalText(appended, &problem, &torn);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_FALSE(torn);
    ASSERT_EQ(parsed->pendingImports.size(), 1u);
    EXPECT_EQ(parsed->pendingImports[0].recordsInFile, 3);
    // Every cut inside the appended entry leaves the journal as it was before the append.
    for (size_t cut = whole.size() + 1; cut < appended.size(); ++cut) {
        if (appended[cut - 1] == '\n') continue;  // a whole line with no checksum is no crash
        // Cuts start one byte past the old text and stop one byte short of the full one. A cut
        // just after a newline is skipped because such a text ends in whole lines that no checksum
        // covers, which the parser refuses instead of reading it as torn.
        parsed = ParseJournalText(appended.substr(0, cut), &problem, &torn);
        ASSERT_TRUE(parsed) << cut << ": " << problem;
        EXPECT_TRUE(torn) << cut;
        EXPECT_EQ(*parsed, contents) << cut;
    }
}

TEST(JournalTextTest, refuses_texts_it_cannot_trust) {
    const std::string good = JournalText(SampleContents());
    // Replaces only the first occurrence of from. from must occur in good, or replace throws
    // std::out_of_range on the npos position.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string body = good;
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    // Each case pairs a text with a fragment that the parser's problem message must contain. The
    // texts passed through Resealed have matching checksums again, so only the rule that the case
    // breaks can refuse them.
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
    } cases[] = {
        {"a byte changed",
         [&] {
             std::string text = good;
             // find lands on the 'p' of the filter written as per%25cent. Changing it without
             // resealing leaves its entry's checksum stale.
             text[text.find("per%25cent")] = 'P';
             return text;
         }(),
         "checksum does not match"},
        {"cut before its checksum", Body(good), "lines that no checksum covers"},
        {"cut inside its first entry", good.substr(0, 40), "no checksum line"},
        {"empty", "", "no checksum line"},
        {"an earlier version", Resealed(replaced("QZ install journal 2", "QZ install journal 1")),
         "first line"},
        {"an unknown key", Resealed(replaced("port 3030", "password 3030")), "unknown key"},
        {"a broken escape", Resealed(replaced("per%25cent", "per%G5cent")), "broken escape"},
        {"a port out of range", Resealed(replaced("port 3030", "port 99999999999")),
         "not a port number"},
        {"a step without number", Resealed(replaced("step 1 ok", "step one ok")), "no step number"},
        {"a step without result", Resealed(replaced("step 1 ok", "step 1 done")), "not a step"},
        {"no server", Resealed(replaced("server target one\n", "")), "lacks the target"},
        {"the target named again later", Resealed(replaced("step 1 ok", "server other\nstep 1 ok")),
         "names the target"},
        {"more filters counted than named",
         Resealed(replaced("disabled-filters 6", "disabled-filters 7")), "filters"},
        {"a filter not counted", Resealed(replaced("disabled-filters 6", "disabled-filters 5")),
         "does not count"},
        {"a pending step without counts",
         Resealed(replaced("pending-step 4 12 ", "pending-step 4 ")), "not a pending step"},
        {"a pending form without its step",
         Resealed(replaced("pending-step 4 12 345678901234 Importing data file "
                           "data\\User_1.qzx/1/User\n",
                           "")),
         "names a form of no pending step"},
        {"a short digest", Resealed(replaced(std::string(64, 'a'), "abc")), "not a SHA-256"},
        {"an entry sealed twice",
         [&] {
             std::string text = good;
             // Repeats the final checksum line, so one checksum line follows another with no entry
             // lines between them.
             return text + text.substr(text.rfind("checksum "));
         }(),
         "seals nothing"},
    };
    for (const Case& c : cases) {
        std::string problem;
        // Both the refusal and the fragment are checked, so a text that is refused for some other
        // reason still fails its case.
        EXPECT_FALSE(ParseJournalText(c.text, &problem)) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
}

TEST(JournalFileTest, is_written_privately_found_again_and_removed_when_finished) {
    UseStateFolder("file");
    SetupIdentity setup{"/setups/a/", "QZInstaller.ini", std::string(64, 'b')};
    std::string error;
    // Begin takes the server's identity, its name, its port, the setup and the steps already done,
    // and puts the journal file on disk at once.
    std::optional<InstallJournal> journal =
        InstallJournal::Begin(kSrv7, "srv", 7, setup, {{1, false, "Importing Filters"}}, &error);
    ASSERT_TRUE(journal) << error;
    std::optional<std::string> folder = TargetStateFolder(kSrv7, &error);
    ASSERT_TRUE(folder) << error;
    // The journal lives in the target's state folder under a name derived from the setup identity,
    // so there is one file per setup on each target.
    EXPECT_EQ(journal->Path(), *folder + JournalFileName(setup));
    struct stat info {};
    ASSERT_EQ(stat(journal->Path().c_str(), &info), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(journal->RecordDisabledFilters({"F1", "F2"}, &error)) << error;
    // Each change is appended to the same file: what was written stays as it is, so a step
    // costs the same however many came before it.
    ASSERT_EQ(stat(journal->Path().c_str(), &info), 0);
    // The same inode after a write shows that the file is extended in place and not replaced by a
    // new file. The unchanged prefix shows that nothing already written is rewritten.
    const ino_t inode = info.st_ino;
    const std::string before = ReadBytes(journal->Path());
    ASSERT_TRUE(journal->RecordCompletedStep({2, true, "Importing Menus"}, &error)) << error;
    ASSERT_EQ(stat(journal->Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode);
    EXPECT_EQ(ReadBytes(journal->Path()).substr(0, before.size()), before);
    // A journal that exists is never written over by a new run: it must be read and settled.
    EXPECT_FALSE(InstallJournal::Begin(kSrv7, "srv", 7, setup, {}, &error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(journal->Path()).substr(0, before.size()), before);
    // A temporary file left by a crash in the middle of a write is not a journal.
    WriteBytes(journal->Path() + ".tmp", "half a journal");
    // Find must list exactly one journal here, so the .tmp file beside it is skipped.
    std::optional<std::vector<FoundJournal>> found = FindUnfinishedJournals(kSrv7, &error);
    ASSERT_TRUE(found) << error;
    ASSERT_EQ(found->size(), 1u);
    ASSERT_TRUE((*found)[0].contents) << (*found)[0].problem;
    EXPECT_EQ((*found)[0].contents->disabledFilters, (std::vector<std::string>{"F1", "F2"}));
    EXPECT_EQ(
        (*found)[0].contents->completedSteps,
        (std::vector<JournalStep>{{1, false, "Importing Filters"}, {2, true, "Importing Menus"}}));
    // Each target has its own folder: another server sees nothing.
    EXPECT_TRUE(FindUnfinishedJournals(kSrv8, &error)->empty());

    // A corrupt one is found, not trusted, and still shows the filters it names.
    std::string bytes = ReadBytes(journal->Path());
    // Changing F2 to G2 breaks the checksum of the entry that holds the filters. Find still
    // reports the file, with no contents but with the filter names it could read.
    bytes[bytes.find("F2")] = 'G';
    WriteBytes(journal->Path(), bytes);
    found = FindUnfinishedJournals(kSrv7, &error);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FALSE((*found)[0].contents);
    EXPECT_EQ((*found)[0].namedFilters, (std::vector<std::string>{"F1", "G2"}));

    // Finish removes the file, so the target has no unfinished journal left.
    ASSERT_TRUE(journal->Finish(&error)) << error;
    EXPECT_TRUE(FindUnfinishedJournals(kSrv7, &error)->empty());
    EXPECT_FALSE(fs::exists(journal->Path()));
}

TEST(JournalFileTest, setup_identity_prefers_the_integrity_record) {
    // A symlink named link is put beside the setup folder, to check that the identity records the
    // resolved folder.
    fs::path folder = TestRoot() / "identity" / "setup";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, folder.parent_path() / "link");
    std::string error;
    // An empty folder has neither file to take a digest of, so it cannot be identified.
    EXPECT_FALSE(IdentifySetup(folder.string(), &error));
    EXPECT_NE(error.find("Neither QZInstaller.sha256 nor QZInstaller.ini"), std::string::npos);

    WriteBytes(folder / "QZInstaller.ini", "SETUPTYPE : PACKINGLIST\r\n");
    // Reached through the link and with a trailing slash, the folder comes back as its canonical
    // path, still ending in a slash.
    std::optional<SetupIdentity> identity =
        IdentifySetup((folder.parent_path() / "link").string() + "/", &error);
    ASSERT_TRUE(identity) << error;
    EXPECT_EQ(identity->folder, fs::canonical(folder).string() + "/");
    EXPECT_EQ(identity->digestFile, "QZInstaller.ini");
    // Without a .sha256 file the digest is that of the .ini bytes, CRLF included.
    EXPECT_EQ(identity->digest, Sha256Sum("SETUPTYPE : PACKINGLIST\r\n"));

    // Once a .sha256 file exists it is chosen over the .ini, and the digest is taken of its own
    // bytes. The folder is given without a trailing slash this time.
    WriteBytes(folder / "QZInstaller.sha256", "0123 QZInstaller.ini\n");
    identity = IdentifySetup(folder.string(), &error);
    ASSERT_TRUE(identity) << error;
    EXPECT_EQ(identity->digestFile, "QZInstaller.sha256");
    EXPECT_EQ(identity->digest, Sha256Sum("0123 QZInstaller.ini\n"));
}

TEST(JournalFileTest, one_run_at_a_time_holds_a_target) {
    UseStateFolder("lock");
    std::string error;
    // Locks are keyed by server identity: a second Acquire for kSrv7 fails while the first is
    // held, one for kSrv8 does not, and resetting the first lets kSrv7 be taken again.
    std::optional<TargetLock> first = TargetLock::Acquire(kSrv7, "srv", &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(TargetLock::Acquire(kSrv7, "srv", &error));
    EXPECT_NE(error.find("Another install or recovery is running"), std::string::npos) << error;
    // The kSrv8 lock is a temporary and is destroyed at the end of this statement.
    EXPECT_TRUE(TargetLock::Acquire(kSrv8, "srv", &error)) << error;
    first.reset();
    EXPECT_TRUE(TargetLock::Acquire(kSrv7, "srv", &error)) << error;
}

TEST(RejectedRecordsTest, a_file_is_written_only_when_a_record_was_refused_for_itself) {
    const std::string text =
        "begin records\nform : User\n   record         : 1\n   record         : 2\n"
        "   record         : 3\nend\n";
    char database[] = "The server's database reported an error (server closed the connection)";
    char another[] = "The record was not stored: another record of the text was refused";
    char own[] = "The request ID \"x\" is not 1 to 15 digits";
    // The import failed as a whole: the record being written names the database, the others
    // the failure; none was refused for what it holds.
    ApiRejectedRecord cut[] = {{3, 556, database}, {4, 335, another}, {5, 335, another}};
    // {3, cut} passes three records. When every message blames the database or another record,
    // none of them is returned.
    EXPECT_TRUE(RefusedRecords({3, cut}).empty());
    // One record refused: the whole file comes back, to be fixed and imported again.
    ApiRejectedRecord refused[] = {{3, 335, another}, {4, 330, own}, {5, 335, another}};
    // One message that blames the record itself brings all three back, so the whole text can be
    // fixed and imported again.
    std::vector<ApiRejectedRecord> back = RefusedRecords({3, refused});
    ASSERT_EQ(back.size(), 3u);
    std::string file = RejectedRecordsText(text, {3, back.data()}, "data\\User_1.qzx");
    EXPECT_NE(file.find("# line 4 of data\\User_1.qzx: " + std::string(own)), std::string::npos)
        << file;
    // Three '#' in all, one note line per returned record, since neither the text nor the messages
    // hold a '#'.
    EXPECT_EQ(std::count(file.begin(), file.end(), '#'), 3) << file;
}

// Written back from the data file read in pieces, the rejected records are the text the whole
// file gives, block by block, whatever order the server lists them in; a file that is not the
// verified one adds nothing to the rejected file.
TEST(RejectedRecordsTest, records_read_back_in_pieces_are_those_of_the_whole_text) {
    // Two blocks of User records whose fields lines give the fields in opposite orders. Below, the
    // server lists the rejected records out of line order.
    const std::string text =
        "# exported\nbegin records\n   form           : User\n   fields         : 1\\8\\\n"
        "   record         : 000000000000001\ta\n   record         : 000000000000002\tb\nend\n"
        "begin records\n   form           : User\n   fields         : 8\\1\\\n"
        "   record         : c\t000000000000003\nend\n";
    char first[] = "The request ID is taken";
    char second[] = "A value is\ntoo long";
    ApiRejectedRecord inServerOrder[] = {{10, 330, second}, {6, 330, first}, {5, 330, second}};
    // The same records sorted by line, which is the order that the rejected file must follow.
    ApiRejectedRecord inLineOrder[] = {inServerOrder[2], inServerOrder[1], inServerOrder[0]};
    // expected is built from the whole text at once. The file on disk gets the same text with CRLF
    // line ends, so the appended result must equal expected with CRLF too.
    const std::string expected = RejectedRecordsText(text, {3, inLineOrder}, "data\\User_1.qzx");
    ASSERT_NE(expected.find("line 10"), std::string::npos) << expected;
    auto crlf = [](const std::string& lines) {
        std::string out;
        for (char c : lines) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };

    const qz::test::TempFolder temp("qz_rejected");
    const std::string folder = temp.Path().string() + "/";
    { std::ofstream(folder + "User_1.qzx", std::ios::binary) << crlf(text); }
    const int data = open((folder + "User_1.qzx").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    const std::string rejected = folder + "rejected/";
    // Reads the rejected file as it is now; a file that does not exist reads as an empty string.
    auto written = [&] {
        std::ifstream in(rejected + "User.qzx", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string error;
    // No recorded file is passed, so the data file is not checked against the setup. The records
    // arrive in server order and must still come out in line order.
    ASSERT_TRUE(AppendRejectedRecords(rejected, "User.qzx", data, nullptr, {3, inServerOrder},
                                      "data\\User_1.qzx", &error))
        << error;
    EXPECT_EQ(written(), crlf(expected));

    // A record of the verified file, with this file's path and byte count, that the file on disk
    // is checked against. The append is refused with the error below, and the rejected file keeps
    // only what the first append wrote.
    qz::RecordedFile other{"data/User_1.qzx", crlf(text).size(), std::string(64, '0'), 3};
    EXPECT_FALSE(AppendRejectedRecords(rejected, "User.qzx", data, &other, {3, inServerOrder},
                                       "data\\User_1.qzx", &error));
    EXPECT_NE(error.find("the file \"data\\User_1.qzx\" changed after the setup's files were "
                         "checked"),
              std::string::npos)
        << error;
    EXPECT_EQ(written(), crlf(expected));
    close(data);
}

// ---- Install and Recover on real servers ----

const char* const kSource = "journal_source";
// Every target server listens on this port, and the source server on 2020.
const int kPort = 3030;
const char* const kUser = "Admin";
const char* const kPassword = "target-secret";
// Filters of the target: kOwnOn is enabled before the install and must end up enabled again;
// kOwnOff is disabled before any run and must stay disabled.
const char* const kOwnOn = "Own Filter On";
const char* const kOwnOff = "Own Filter Off";
// Disabled on the target, as a run that disabled it and then died leaves it.
const char* const kLeftOff = "Filter Left Off By A Crash";

struct JournalDemo {
    std::string packingListSetup;  // disables filters
    std::string applicationSetup;
    std::string rejectDuplicatesSetup;    // the packing list, its User records with option 2
    std::vector<std::string> stepStatus;  // the status lines of a clean install of the packing list
};

const JournalDemo& TheJournalDemo() {
    // Built on first use by a function-local static and shared by every JournalInstallTest. If
    // building throws, the next call tries again, because C++ retries a static whose
    // initialisation ended in an exception.
    static const JournalDemo demo = [] {
        JournalDemo made;
        // The source server runs on port 2020 with its own login, apart from the targets, and
        // every setup is built from its demo content.
        CreateServer(kSource, 2020, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        if (!loaded.ok) throw std::runtime_error(loaded.message);
        qz::SetupRequest request;
        request.containerKind = qz::ContainerKind::PackingList;
        request.containerName = Lines(Sql(kSource, kLargestPackingList))[0];
        request.dataRows.push_back({"User", '1'});
        request.replaceObjects = 1;
        request.conflictingTypes = 2;
        request.disableFilters = 1;
        made.packingListSetup = BuildSetup(request, kSource, 2020, "Demo", "demo-secret");
        // The same request with only its User data row changed to '2' gives the setup whose User
        // import rejects duplicates.
        request.dataRows = {{"User", '2'}};
        made.rejectDuplicatesSetup = BuildSetup(request, kSource, 2020, "Demo", "demo-secret");
        qz::SetupRequest application;
        application.containerKind = qz::ContainerKind::Application;
        application.containerName =
            Lines(Sql(kSource, "SELECT name FROM qzcontainer WHERE containerType = 2"))[0];
        application.replaceObjects = 1;
        made.applicationSetup = BuildSetup(application, kSource, 2020, "Demo", "demo-secret");
        return made;
    }();
    return demo;
}

std::set<std::string> EnabledFilters(const std::string& server) {
    // A set, so tests can ask count() for one filter name.
    std::vector<std::string> names = Lines(Sql(server, "SELECT name FROM filter WHERE enable = 1"));
    return {names.begin(), names.end()};
}

class JournalInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every call makes a new numbered target and state folder, so a test that calls SetUp
        // again starts from a fresh server with no journal.
        demo_ = &TheJournalDemo();
        static int targets = 0;
        target_ = "journal_target" + std::to_string(++targets);
        UseStateFolder(target_);
        CreateServer(target_, kPort, kUser, kPassword);
        fs::path source =
            fs::path(qz::platform::ServerDirectory()) / (std::string(kSource) + ".qzdb");
        // The source server's database file is attached in order to copy the other columns of its
        // first filter into three named target filters: kOwnOn enabled, kOwnOff and kLeftOff
        // disabled.
        std::string copy = " executeOrder, timestamp, definition FROM source.filter LIMIT 1; ";
        WriteSql(
            target_,
            "ATTACH DATABASE " + qz::SqlStringLiteral(source.string()) + " AS source; " +
                "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) SELECT " +
                qz::SqlStringLiteral(kOwnOn) + ", 1," + copy +
                "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) SELECT " +
                qz::SqlStringLiteral(kOwnOff) + ", 0," + copy +
                "INSERT INTO filter(name, enable, executeOrder, timestamp, definition) SELECT " +
                qz::SqlStringLiteral(kLeftOff) + ", 0," + copy + "DETACH DATABASE source;");
    }

    // Login values for the current target_; StepStatusLines changes target_ to point this at
    // another server for a while.
    LoginValues Login() const { return {target_, std::to_string(kPort), kUser, kPassword}; }

    SetupIdentity Identity(const std::string& setup) const {
        std::string error;
        std::optional<SetupIdentity> identity = IdentifySetup(setup, &error);
        // Throws instead of asserting, so the helpers that return a value can still stop the test.
        if (!identity) throw std::runtime_error(error);
        return *identity;
    }

    // A journal as a run of the setup that died after its first steps leaves it.
    std::string WriteJournal(const std::string& server, const std::string& setup,
                             std::vector<JournalStep> steps) const {
        std::string error;
        // The current target gets its real server identity. Any other server name gets a fixed
        // identity of 32 'e's, so its journal is kept apart from the target's.
        const std::string id = server == target_ ? ServerIdOf(server) : std::string(32, 'e');
        std::optional<InstallJournal> journal =
            InstallJournal::Begin(id, server, kPort, Identity(setup), std::move(steps), &error);
        // Each journal records kLeftOff as disabled. The journal object goes out of scope without
        // Finish, and the tests then find its file as a killed run would leave it.
        if (!journal || !journal->RecordDisabledFilters({kLeftOff}, &error))
            throw std::runtime_error(error);
        return journal->Path();
    }

    std::vector<std::string> JournalFiles() const {
        std::string error;
        std::vector<std::string> names;
        // Only names that start with journal- and hold no dot are counted, so .tmp and .set-aside
        // files are left out.
        for (const auto& entry :
             fs::directory_iterator(*TargetStateFolder(ServerIdOf(target_), &error)))
            if (entry.path().filename().string().rfind("journal-", 0) == 0 &&
                entry.path().filename().string().find('.') == std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }

    // The step descriptions of a packing-list install, learnt from one clean run.
    std::vector<std::string> StepStatusLines() {
        // Switches target_ so that Login() reaches a separate clean server, installs there and
        // then restores target_. The status lines that start with Importing or Updating are the
        // step lines, and they still end in their dots.
        RecordingInstallerWindow window;
        std::string saved = target_;
        target_ = saved + "_clean";
        CreateServer(target_, kPort, kUser, kPassword);
        InstallSetup(demo_->packingListSetup, Login(), window);
        target_ = saved;
        std::vector<std::string> steps;
        for (const std::string& line : window.statusLines) {
            if (line.rfind("Importing", 0) == 0 || line.rfind("Updating", 0) == 0)
                steps.push_back(line);
        }
        return steps;
    }

    static void LoadState(InstallerState& state, const std::string& setup) {
        // Reads the setup's manifest into state; a folder without one throws.
        state.installerFolder = setup;
        if (!ReadInstallerSettings(state)) throw std::runtime_error("no manifest in " + setup);
    }

    // A clean install of the packing list with a backup; the backup's folder.
    std::string InstallWithBackup() {
        InstallerState state;
        LoadState(state, demo_->packingListSetup);
        RecordingInstallerWindow window;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return void and this helper returns
        // a string.
        EXPECT_EQ(Install(state, Login(), window), InstallOutcome::Finished) << window.messageLog;
        return state.backupFolder;
    }

    RollbackOutcome RollBack(const std::string& backup, std::string* log) const {
        // RollbackLogin is given only the password here. Each line the rollback reports is added
        // to *log, which is cleared first.
        RollbackLogin login;
        login.password = kPassword;
        log->clear();
        return Rollback(backup, login, [log](const std::string& line) { *log += line + "\n"; });
    }

    std::optional<JournalContents> OnlyJournal() const {
        std::string error;
        std::optional<std::vector<FoundJournal>> found =
            FindUnfinishedJournals(ServerIdOf(target_), &error);
        // nullopt when the lookup fails or when not exactly one journal exists; when the one found
        // cannot be trusted, its empty contents are returned, which is nullopt as well.
        if (!found || found->size() != 1) return std::nullopt;
        return (*found)[0].contents;
    }

    const JournalDemo* demo_ = nullptr;
    std::string target_;
};

std::string WithoutDots(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

TEST_F(JournalInstallTest, an_unfinished_run_is_put_right_then_resumed_or_run_again) {
    // Step lines come from a clean run on a separate server; each pass of the loop then starts on
    // a fresh target.
    std::vector<std::string> steps = StepStatusLines();
    ASSERT_GE(steps.size(), 3u);
    for (bool resume : {true, false}) {
        SetUp();
        // The journal says that the first two step lines went through and that kLeftOff was
        // disabled.
        WriteJournal(target_, demo_->packingListSetup,
                     {{1, false, WithoutDots(steps[0])}, {2, false, WithoutDots(steps[1])}});
        RecordingInstallerWindow window;
        // The answer to the resume question: yes skips the two journalled steps, no runs them
        // again.
        window.questionAnswer = resume;
        ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
            << window.messageLog;
        EXPECT_EQ(window.questions,
                  std::vector<std::string>{"A previous install of this setup stopped after " +
                                           WithoutDots(steps[1]) + ". Resume it?"});
        // Either answer enables kLeftOff again, because the journal names it.
        EXPECT_NE(window.messageLog.find("Enabled again: \"" + std::string(kLeftOff) + "\"."),
                  std::string::npos)
            << window.messageLog;
        auto shown = [&](const std::string& status) {
            return std::count(window.statusLines.begin(), window.statusLines.end(), status);
        };
        // Resuming shows neither journalled step, while starting over shows each once; the third
        // step runs once either way.
        EXPECT_EQ(shown(steps[0]), resume ? 0 : 1) << resume;
        EXPECT_EQ(shown(steps[1]), resume ? 0 : 1) << resume;
        EXPECT_EQ(shown(steps[2]), 1) << resume;
        std::set<std::string> enabled = EnabledFilters(target_);
        EXPECT_TRUE(enabled.count(kLeftOff) && enabled.count(kOwnOn)) << resume;
        // kOwnOff was disabled before any run, so it stays disabled.
        EXPECT_FALSE(enabled.count(kOwnOff)) << resume;
        EXPECT_TRUE(JournalFiles().empty()) << resume;
    }
}

TEST_F(JournalInstallTest, journals_of_other_setups_and_targets_are_not_applied) {
    // Another setup on this target: its filters go back on, its steps stay for its own next run.
    std::string other =
        WriteJournal(target_, demo_->applicationSetup, {{1, false, "Installing application"}});
    // This setup on another target: not touched at all.
    std::string elsewhere = WriteJournal("journal_elsewhere", demo_->packingListSetup,
                                         {{1, false, "Importing Regular forms"}});
    // Its bytes are kept to show that the run leaves the journal of another target unchanged.
    std::string elsewhereBytes = ReadBytes(elsewhere);

    RecordingInstallerWindow window;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
        << window.messageLog;
    // Neither journal belongs to this setup on this target, so no resume question is asked.
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 1u);
    EXPECT_NE(window.messageLog.find("can be resumed by running that setup again"),
              std::string::npos)
        << window.messageLog;
    std::string error;
    std::optional<std::vector<FoundJournal>> found =
        FindUnfinishedJournals(ServerIdOf(target_), &error);
    ASSERT_TRUE(found && found->size() == 1u) << error;
    ASSERT_TRUE((*found)[0].contents);
    EXPECT_EQ((*found)[0].path, other);
    // The other setup's journal keeps its step but no longer lists kLeftOff, which this run
    // enabled again.
    EXPECT_TRUE((*found)[0].contents->disabledFilters.empty());
    EXPECT_EQ((*found)[0].contents->completedSteps.size(), 1u);
    EXPECT_EQ(ReadBytes(elsewhere), elsewhereBytes);

    // The other setup's own run offers to resume it.
    RecordingInstallerWindow second;
    second.questionAnswer = false;
    // The application setup's own run finds its journal and asks about it; the outcome of that run
    // is not checked.
    InstallSetup(demo_->applicationSetup, Login(), second);
    EXPECT_EQ(second.questions, std::vector<std::string>{"A previous install of this setup "
                                                         "stopped after Installing application. "
                                                         "Resume it?"});
}

TEST_F(JournalInstallTest, a_corrupt_journal_of_this_setup_stops_the_install_until_restart) {
    std::string path =
        WriteJournal(target_, demo_->packingListSetup, {{1, false, "Importing Group form"}});
    std::string bytes = ReadBytes(path);
    // Capitalising the s of "step 1 ok" breaks the entry's checksum without resealing it.
    bytes[bytes.find("step 1 ok")] = 'S';
    WriteBytes(path, bytes);

    // Which of its steps went through is unknown: nothing is imported, the journal stays.
    RecordingInstallerWindow window;
    // The run stops before importing anything: qzcontainer stays empty, kOwnOn is never disabled,
    // and kLeftOff is left as found because an untrusted journal's filters are not enabled.
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Stopped);
    EXPECT_TRUE(window.questions.empty());
    ASSERT_EQ(window.messageBoxes.size(), 1u);
    EXPECT_NE(window.messageBoxes[0].find("--restart"), std::string::npos)
        << window.messageBoxes[0];
    EXPECT_EQ(Sql(target_, "SELECT COUNT(*) FROM qzcontainer"), "0\n");
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 0u);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_NE(window.messageLog.find("The install journal " + path +
                                     " cannot be trusted (its "
                                     "checksum does not match its text), so no filter it names "
                                     "was enabled. It names the filters \"" +
                                     std::string(kLeftOff) + "\"; of these, \"" + kLeftOff +
                                     "\" are disabled now"),
              std::string::npos)
        << window.messageLog;
    // The journal file is left byte for byte as it was.
    EXPECT_EQ(ReadBytes(path), bytes);
    // recover cannot tell either, and leaves it for the install to stop on.
    InstallerState recoverState;
    recoverState.installerFolder = demo_->packingListSetup;
    ASSERT_TRUE(ReadInstallerSettings(recoverState));
    RecordingInstallerWindow recovery;
    // Recover reports Incomplete and also leaves the file as it was.
    EXPECT_EQ(Recover(recoverState, Login(), recovery), RecoverOutcome::Incomplete);
    EXPECT_EQ(ReadBytes(path), bytes);

    // With --restart every step runs; the journal is set aside for the user to read.
    InstallerState state;
    state.installerFolder = demo_->packingListSetup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    // restart runs every step and renames the journal with a .set-aside suffix, its bytes
    // unchanged. The run finishes with errors, and kLeftOff is still not enabled.
    state.restart = true;
    RecordingInstallerWindow restarted;
    EXPECT_EQ(Install(state, Login(), restarted), InstallOutcome::FinishedWithErrors)
        << restarted.messageLog;
    EXPECT_NE(restarted.messageLog.find("The journal was set aside as " + path + ".set-aside."),
              std::string::npos)
        << restarted.messageLog;
    EXPECT_EQ(ReadBytes(path + ".set-aside"), bytes);
    EXPECT_TRUE(JournalFiles().empty());
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 0u);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
}

TEST_F(JournalInstallTest, a_corrupt_journal_of_another_setup_is_set_aside_and_never_trusted) {
    std::string path =
        WriteJournal(target_, demo_->applicationSetup, {{1, false, "Installing application"}});
    std::string bytes = ReadBytes(path);
    bytes[bytes.find("step 1 ok")] = 'S';
    WriteBytes(path, bytes);

    RecordingInstallerWindow window;
    // A corrupt journal of another setup does not stop this install. The install sets it aside,
    // enables none of the filters it names and finishes with errors.
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window),
              InstallOutcome::FinishedWithErrors);
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 0u);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_NE(window.messageLog.find("The journal was set aside as " + path + ".set-aside."),
              std::string::npos)
        << window.messageLog;
    EXPECT_EQ(ReadBytes(path + ".set-aside"), bytes);
    EXPECT_TRUE(JournalFiles().empty());
}

TEST_F(JournalInstallTest, a_filter_that_cannot_be_enabled_again_is_a_failed_step) {
    // Renaming the target's database file when the status shows filters being enabled leaves the
    // server unable to reach it, so enabling kOwnOn fails. The file is put back right after the
    // run, before the target is queried.
    fs::path file = fs::path(qz::platform::ServerDirectory()) / (target_ + ".qzdb");
    fs::path away = file.string() + ".away";
    RecordingInstallerWindow window;
    // The server cannot be reached while the filters are enabled again.
    window.onCall = [&](const std::string& call) {
        if (call == "status Enabling Filters.....") fs::rename(file, away);
    };
    InstallOutcome outcome = InstallSetup(demo_->packingListSetup, Login(), window);
    fs::rename(away, file);
    EXPECT_EQ(outcome, InstallOutcome::FinishedWithErrors);
    EXPECT_EQ(window.statusText, kSetupFinishedWithErrorsText);
    EXPECT_NE(window.messageLog.find("The filter \"" + std::string(kOwnOn) +
                                     "\" could not be enabled again and is still disabled."),
              std::string::npos)
        << window.messageLog;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 0u);
    // The journal stays, still naming kOwnOn as disabled.
    ASSERT_EQ(JournalFiles().size(), 1u);

    // The journal kept them: recovery enables them and closes it.
    InstallerState state;
    state.installerFolder = demo_->packingListSetup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    RecordingInstallerWindow recovery;
    // Recover enables only the filters that the journal named; kOwnOff stays off and the journal
    // is removed.
    EXPECT_EQ(Recover(state, Login(), recovery), RecoverOutcome::Recovered) << recovery.messageLog;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOff), 0u);
    EXPECT_TRUE(JournalFiles().empty());
}

TEST_F(JournalInstallTest, an_import_that_went_through_before_the_run_died_is_not_repeated) {
    // The journal as it stands when the import of the User records is called, on a target that
    // holds what that import committed: the run died right after the call.
    std::optional<JournalContents> atCall;
    RecordingInstallerWindow first;
    // Captures the journal when data import is being prepared, after the earlier steps were
    // journalled and before the import. The run itself finishes, and its journal is removed.
    first.onCall = [&](const std::string& call) {
        if (call != "status Preparing to import data....") return;
        std::string error;
        std::optional<std::vector<FoundJournal>> found =
            FindUnfinishedJournals(ServerIdOf(target_), &error);
        if (found && found->size() == 1 && (*found)[0].contents) atCall = (*found)[0].contents;
    };
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), first), InstallOutcome::Finished)
        << first.messageLog;
    ASSERT_TRUE(atCall && !atCall->completedSteps.empty());
    InstallerState state;
    state.installerFolder = demo_->packingListSetup;
    ASSERT_TRUE(ReadInstallerSettings(state));
    ASSERT_EQ(state.settings.dataFiles.size(), 1u);
    const int64_t records = RecordCount(target_, "User");
    ASSERT_GT(records, 0);
    // The setup carries one data file, the User records.
    fs::path dataFile = fs::directory_iterator(demo_->packingListSetup + "data")->path();
    std::string error;
    std::optional<FileText> text =
        ReadSetupFileText(demo_->packingListSetup, "data/" + dataFile.filename().string(), &error);
    ASSERT_TRUE(text) << error;
    ASSERT_EQ(RecordsInDataText(text->view()), records);
    // A pending import as it is journalled just before the call: the next step number, its
    // description, form User, records before and records in the file.
    atCall->pendingImports = {PendingImport{
        atCall->completedSteps.back().number + 1,
        "Importing data file " + ManifestText(state.installerFolder, state.settings.dataFiles[0]),
        "User", 0, records}};

    struct Case {
        const char* name;
        int64_t recordsBefore;
        InstallOutcome outcome;
        const char* log;
        int64_t recordsAfter;
    } cases[] = {
        {"it went through", 0, InstallOutcome::Finished,
         "had gone through when the previous "
         "install stopped: it is not run again.",
         records},
        {"cannot be told", 3, InstallOutcome::FinishedWithErrors,
         "Whether that step went through cannot be told, so it is not run again", records},
        {"it did not go through", records, InstallOutcome::Finished, "", 2 * records},
    };
    // With N = records User records already on the target: recordsBefore 0 gives 0 + N = N, so the
    // import went through and is skipped. 3 matches neither 3 nor 3 + N, so the outcome cannot be
    // told and the step is skipped with errors. N matches the count before, so it did not go
    // through and runs again, leaving 2N. That case must come last because it doubles the count.
    for (const Case& c : cases) {
        JournalContents contents = *atCall;
        contents.pendingImports[0].recordsBefore = c.recordsBefore;
        std::string error;
        std::optional<std::string> folder = TargetStateFolder(ServerIdOf(target_), &error);
        // Adopt points a journal at this setup's file with the prepared contents. Recording an
        // empty filter list is the one write made through it before the install reads the file.
        InstallJournal journal = InstallJournal::Adopt(
            *folder + JournalFileName(Identity(demo_->packingListSetup)), contents);
        ASSERT_TRUE(journal.RecordDisabledFilters({}, &error)) << error;
        RecordingInstallerWindow window;
        EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), c.outcome) << c.name;
        EXPECT_NE(window.messageLog.find(c.log), std::string::npos) << c.name << window.messageLog;
        EXPECT_EQ(RecordCount(target_, "User"), c.recordsAfter) << c.name;
        // Each case ends with its journal removed, so the next case adopts a fresh one.
        EXPECT_TRUE(JournalFiles().empty()) << c.name;
    }
}

TEST_F(JournalInstallTest, a_target_in_use_by_another_run_is_not_touched) {
    std::string error;
    // The test holds the target's lock under its real identity, as another run would.
    std::optional<TargetLock> held = TargetLock::Acquire(ServerIdOf(target_), target_, &error);
    ASSERT_TRUE(held) << error;
    RecordingInstallerWindow window;
    // The run stops with one message box and leaves the filters and containers as they were.
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Stopped);
    ASSERT_EQ(window.messageBoxes.size(), 1u);
    EXPECT_NE(window.messageBoxes[0].find("Another install or recovery is running"),
              std::string::npos);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_EQ(Sql(target_, "SELECT COUNT(*) FROM qzcontainer"), "0\n");
}

TEST_F(JournalInstallTest, recover_restores_the_filters_and_keeps_the_steps_for_the_install) {
    // Step lines come from a clean run on a separate server; SetUp then gives a fresh target for
    // the journal.
    std::vector<std::string> steps = StepStatusLines();
    SetUp();
    WriteJournal(target_, demo_->packingListSetup,
                 {{1, false, WithoutDots(steps[0])}, {2, false, WithoutDots(steps[1])}});
    InstallerState state;
    LoadState(state, demo_->packingListSetup);
    RecordingInstallerWindow recovery;
    // Recover enables kLeftOff and keeps the journal without filters but with both steps, for the
    // next install to resume.
    EXPECT_EQ(Recover(state, Login(), recovery), RecoverOutcome::Recovered) << recovery.messageLog;
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 1u);
    std::optional<JournalContents> kept = OnlyJournal();
    ASSERT_TRUE(kept) << recovery.messageLog;
    EXPECT_TRUE(kept->disabledFilters.empty());
    EXPECT_EQ(kept->completedSteps.size(), 2u);

    // The install after it skips what went through: records with new IDs arrive once.
    RecordingInstallerWindow window;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
        << window.messageLog;
    // The install asks once, skips steps[1] and removes the journal.
    EXPECT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(std::count(window.statusLines.begin(), window.statusLines.end(), steps[1]), 0);
    EXPECT_TRUE(JournalFiles().empty());
}

TEST_F(JournalInstallTest, a_run_with_failed_steps_keeps_the_rest_and_the_rerun_runs_only_those) {
    InstallerState state;
    LoadState(state, demo_->packingListSetup);
    ASSERT_FALSE(state.settings.menus.empty());
    std::string refusal;
    const std::string menus =
        SetupFilePath(state.installerFolder, state.settings.menus, &refusal).value_or(refusal);
    const std::string away = menus + ".away";
    RecordingInstallerWindow first;
    // The menus cannot be read when their step comes; the data import after it goes through.
    first.onCall = [&](const std::string& call) {
        // The menus file is renamed away when its step starts, so that step fails while the later
        // data import goes through. It is put back before the second run.
        if (call == "status Importing Menus.....") fs::rename(menus, away);
    };
    InstallOutcome outcome = InstallSetup(demo_->packingListSetup, Login(), first);
    fs::rename(away, menus);
    ASSERT_EQ(outcome, InstallOutcome::FinishedWithErrors) << first.messageLog;
    const int64_t records = RecordCount(target_, "User");
    ASSERT_GT(records, 0);
    ASSERT_EQ(JournalFiles().size(), 1u);

    RecordingInstallerWindow second;
    ASSERT_EQ(InstallSetup(demo_->packingListSetup, Login(), second), InstallOutcome::Finished)
        << second.messageLog;
    // The second run asks once and names the one failed step. Of the importing, updating and
    // preparing lines, only the menus step shows, and the User count does not change.
    ASSERT_EQ(second.questions.size(), 1u);
    EXPECT_NE(second.questions[0].find("1 step of it failed and would run again. Resume it?"),
              std::string::npos)
        << second.questions[0];
    std::vector<std::string> imports;
    for (const std::string& line : second.statusLines) {
        if (line.rfind("Importing", 0) == 0 || line.rfind("Updating", 0) == 0 ||
            line.rfind("Preparing", 0) == 0)
            imports.push_back(line);
    }
    EXPECT_EQ(imports, std::vector<std::string>{"Importing Menus....."});
    EXPECT_EQ(RecordCount(target_, "User"), records);
    EXPECT_TRUE(JournalFiles().empty());
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
}

TEST_F(JournalInstallTest, an_import_rejecting_duplicates_that_went_through_is_settled_by_count) {
    // The journal as the run wrote it when it called the import of the User records: cut right
    // after that entry, as a run killed during the call leaves it.
    std::string atEnd;
    RecordingInstallerWindow first;
    // Captures the journal file's bytes when filters are being enabled, after the User import was
    // journalled.
    first.onCall = [&](const std::string& call) {
        if (call != "status Enabling Filters.....") return;
        std::vector<std::string> files = JournalFiles();
        if (files.size() == 1)
            atEnd = ReadBytes(*TargetStateFolder(ServerIdOf(target_), nullptr) + files[0]);
    };
    ASSERT_EQ(InstallSetup(demo_->rejectDuplicatesSetup, Login(), first), InstallOutcome::Finished)
        << first.messageLog;
    const int64_t records = RecordCount(target_, "User");
    ASSERT_GT(records, 0);
    // The text is cut after the first pending-step entry and its checksum. sealed is the newline
    // before that checksum line, and the next newline after it ends the kept text.
    size_t pending = atEnd.find("\npending-step ");
    ASSERT_NE(pending, std::string::npos) << atEnd;
    size_t sealed = atEnd.find("\nchecksum ", pending);
    ASSERT_NE(sealed, std::string::npos);
    std::string path = *TargetStateFolder(ServerIdOf(target_), nullptr) +
                       JournalFileName(Identity(demo_->rejectDuplicatesSetup));
    // The cut file looks as if the run was killed during the import call, while the target already
    // holds every record of it.
    WriteBytes(path, atEnd.substr(0, atEnd.find('\n', sealed + 1) + 1));

    RecordingInstallerWindow again;
    EXPECT_EQ(InstallSetup(demo_->rejectDuplicatesSetup, Login(), again), InstallOutcome::Finished)
        << again.messageLog;
    // The count shows the import went through, so it is not repeated: no record is reported as not
    // stored, and the count is unchanged.
    EXPECT_NE(again.messageLog.find("had gone through when the previous install stopped"),
              std::string::npos)
        << again.messageLog;
    EXPECT_EQ(again.messageLog.find("not stored"), std::string::npos) << again.messageLog;
    EXPECT_EQ(RecordCount(target_, "User"), records);
    EXPECT_TRUE(JournalFiles().empty());
}

TEST_F(JournalInstallTest, a_rollback_first_puts_right_what_a_killed_rollback_left) {
    const std::string folder = InstallWithBackup();
    ASSERT_FALSE(folder.empty());
    std::string error;
    std::optional<Backup> backup = ReadBackup(folder, &error);
    ASSERT_TRUE(backup) << error;
    // A rollback killed right after it disabled the target's filters.
    SetupIdentity identity{
        backup->folder, kBackupRecordFile,
        Sha256Hex(ReadStateFileText(backup->folder + kBackupRecordFile).value_or(""))};
    // A rollback's journal is identified by the backup folder and the SHA-256 of its record file,
    // so that the rollback finds it as its own.
    std::optional<InstallJournal> killed =
        InstallJournal::Begin(ServerIdOf(target_), target_, kPort, identity, {}, &error);
    ASSERT_TRUE(killed) << error;
    ASSERT_TRUE(killed->RecordDisabledFilters({kOwnOn}, &error)) << error;
    // The filter is also disabled on the server, to match what the journal says.
    WriteSql(target_, "UPDATE filter SET enable = 0 WHERE name = " + qz::SqlStringLiteral(kOwnOn));
    const std::string killedBytes = ReadBytes(killed->Path());

    std::string log;
    // The rollback first enables kOwnOn again from the journal, leaves kOwnOff off and removes the
    // journal.
    EXPECT_EQ(RollBack(folder, &log), RollbackOutcome::Finished) << log;
    EXPECT_NE(log.find("Enabled again: \"" + std::string(kOwnOn) + "\"."), std::string::npos)
        << log;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u) << log;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOff), 0u);
    EXPECT_TRUE(JournalFiles().empty());
}

TEST_F(JournalInstallTest, a_rollback_closes_the_unfinished_install_it_undoes) {
    std::vector<std::string> steps = StepStatusLines();
    SetUp();
    // A backup of a clean install, followed by a journal of the same setup as a later install
    // killed after its first steps would leave it.
    const std::string folder = InstallWithBackup();
    ASSERT_FALSE(folder.empty());
    // The install was killed after its first steps, with a filter of the target switched off.
    WriteJournal(target_, demo_->packingListSetup,
                 {{1, false, WithoutDots(steps[0])}, {2, false, WithoutDots(steps[1])}});

    std::string log;
    EXPECT_EQ(RollBack(folder, &log), RollbackOutcome::Finished) << log;
    // The rollback closes that journal and enables kLeftOff from it.
    EXPECT_NE(log.find("is closed: this rollback undoes it"), std::string::npos) << log;
    EXPECT_EQ(EnabledFilters(target_).count(kLeftOff), 1u) << log;
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_TRUE(JournalFiles().empty());

    // The next install of the setup starts afresh: nothing rolled back is taken for done.
    RecordingInstallerWindow window;
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window), InstallOutcome::Finished)
        << window.messageLog;
    // No question is asked and steps[0] shows once: the next install runs from the start.
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(std::count(window.statusLines.begin(), window.statusLines.end(), steps[0]), 1);
}

// The log says what happened to each filter: one the server would not disable stayed enabled,
// is named so, and is neither in the journal nor reported as left disabled.
TEST_F(JournalInstallTest, a_filter_whose_disable_failed_is_named_so_and_left_out_of_the_journal) {
    // A trigger aborts any update of kOwnOn's enable column, so the install's attempt to disable
    // that filter fails.
    WriteSql(target_, "CREATE TRIGGER guard BEFORE UPDATE OF enable ON filter WHEN OLD.name = " +
                          qz::SqlStringLiteral(kOwnOn) +
                          " BEGIN SELECT RAISE(ABORT, 'the filter is guarded'); END;");
    std::optional<JournalContents> during;
    RecordingInstallerWindow window;
    // Takes the journal at the first Importing status of the run.
    window.onCall = [&](const std::string& call) {
        if (!during && call.rfind("status Importing", 0) == 0) during = OnlyJournal();
    };
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window),
              InstallOutcome::FinishedWithErrors);
    EXPECT_NE(window.messageLog.find("The filter \"" + std::string(kOwnOn) +
                                     "\" could not be disabled and stays enabled during the "
                                     "install."),
              std::string::npos)
        << window.messageLog;
    EXPECT_EQ(window.messageLog.find("could not be enabled again"), std::string::npos)
        << window.messageLog;
    ASSERT_TRUE(during);
    // kOwnOn is not among the journal's disabled filters, and no failure to enable it again is
    // logged.
    EXPECT_EQ(std::count(during->disabledFilters.begin(), during->disabledFilters.end(), kOwnOn),
              0);
    EXPECT_EQ(EnabledFilters(target_).count(kOwnOn), 1u);
    EXPECT_TRUE(JournalFiles().empty());
}

// A step that failed after it changed the target is not run again on resume; the log says how to
// run every step all the same.
TEST_F(JournalInstallTest, a_resumed_step_that_failed_before_names_the_way_to_start_over) {
    std::vector<std::string> steps = StepStatusLines();
    ASSERT_GE(steps.size(), 2u);
    SetUp();
    // The second step is recorded with both of its flags set. The run does not run it again, logs
    // the --restart way to start over and finishes with errors.
    WriteJournal(target_, demo_->packingListSetup,
                 {{1, false, WithoutDots(steps[0])}, {2, true, WithoutDots(steps[1]), true}});
    RecordingInstallerWindow window;
    EXPECT_EQ(InstallSetup(demo_->packingListSetup, Login(), window),
              InstallOutcome::FinishedWithErrors);
    EXPECT_NE(window.messageLog.find("The step \"" + WithoutDots(steps[1]) +
                                     "\" failed in the previous install after it had changed "
                                     "the target, so it is not run again: check what it "
                                     "imported, or start over with --restart, which runs every "
                                     "step again."),
              std::string::npos)
        << window.messageLog;
}

}  // namespace
