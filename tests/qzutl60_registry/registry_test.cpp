// The registry functions on a real file-backed store in a temporary folder: values, key creation,
// access rights from the file system, error reports, atomic replacement and concurrent writers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TestFiles.h"
#include "qzutl60.h"
#include "registry_store.h"

namespace {

namespace fs = std::filesystem;

// Each entry is "caption|text". SetUp clears the list. A forked child fills only its own copy,
// which is why RunUnprivileged pipes the child's reports back.
std::vector<std::string> g_reports;

void CaptureReport(const char* caption, const char* text) {
    g_reports.push_back(std::string(caption) + "|" + text);
}

// Every test gets its own hive folder, readable by everyone (the access tests run a child as an
// unprivileged user), and a report function that records instead of printing.
class RegistryTest : public ::testing::Test {
  protected:
    // 0755 lets an unprivileged child pass through the temporary folder. QZ_REGISTRY_DIR points
    // the store at hive_. The report function in place before is kept so TearDown can restore it.
    void SetUp() override {
        root_ = folder_.Path();
        chmod(root_.c_str(), 0755);
        hive_ = root_ / "hive";
        setenv("QZ_REGISTRY_DIR", hive_.c_str(), 1);
        g_reports.clear();
        previous_ = utl_set_report_function(CaptureReport);
    }
    // The access tests set some folders to mode 0, which would stop the folder from being deleted.
    // Each directory is given full permissions while it is visited, so the iterator can then enter
    // it; the root gets them first so iteration can start at all.
    void TearDown() override {
        utl_set_report_function(previous_);
        unsetenv("QZ_REGISTRY_DIR");
        fs::permissions(root_, fs::perms::all, fs::perm_options::add);
        for (auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
        }
    }

    // Declared first so it is constructed before SetUp reads its path and destroyed after the
    // other members.
    qz::test::TempFolder folder_{"qzutl60-registry"};
    fs::path root_;
    fs::path hive_;
    UtlReportFunction previous_ = nullptr;
};

using qz::test::ReadFile;

// The buffer is first filled with 'x' so that only a read writing its own terminator, including a
// failing one, gives a short string. It holds 512 bytes, which is the read limit the round-trip
// test probes.
std::string ReadServerString(const char* sub_key, const char* name, int* result) {
    char destination[512];
    std::memset(destination, 'x', sizeof destination);
    *result = regreadstring(sub_key, name, destination);
    return destination;
}

// Runs body in a child process as an unprivileged user (when the test runs as root, whom the file
// system never refuses), with the reports it makes sent back; returns body's result.
struct ChildOutcome {
    // Stays -1 when the pipe cannot be made or the child did not exit normally.
    int result = -1;
    std::string reports;
};

template <typename Body>
ChildOutcome RunUnprivileged(Body body) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The group is dropped before the user, since after setuid the process can no longer
        // change its group. Exit code 100 means dropping failed; 101 means the write failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // The fork copied the parent's reports, which must not be sent back.
        g_reports.clear();
        int result = body();
        std::string joined;
        for (const auto& report : g_reports) joined += report + "\n";
        if (write(channel[1], joined.data(), joined.size()) < 0) _exit(101);
        // The exit status carries body's result, so only 0 to 255 survive; the bodies here return
        // 0 or 1.
        _exit(result);
    }
    // The parent closes its own write end first; otherwise read would never see end of file once
    // the child has exited.
    close(channel[1]);
    ChildOutcome outcome;
    char buffer[1024];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) outcome.reports.append(buffer, got);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A null sub-key addresses the server key. The empty sub-key is used without creating a key for
// it, so it must name a key that already exists. The 511-byte text plus its terminator exactly
// fills ReadServerString's buffer.
TEST_F(RegistryTest, string_values_round_trip_below_the_server_key_and_its_sub_keys) {
    ASSERT_EQ(regcreatekey(nullptr), 1);
    ASSERT_EQ(regcreatekey("Servers\\north"), 1);
    std::string long_text(511, 'L');
    struct Case {
        const char* sub_key;
        const char* name;
        const char* text;
    } cases[] = {
        {nullptr, "ServerDir", "/srv/qz/servers"},
        {"", "Empty", ""},
        {"Servers\\north", "Tabs\tand\\backslashes", "line\nbreaks\r\tand \x01 control"},
        {"Servers\\north", "", "the default value"},
        {nullptr, "Long", long_text.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(regwritestring(c.sub_key, c.name, c.text), 1);
        int result = 0;
        EXPECT_EQ(ReadServerString(c.sub_key, c.name, &result), c.text);
        EXPECT_EQ(result, 1);
    }
    // Rewriting replaces; names compare case-insensitively.
    ASSERT_EQ(regwritestring(nullptr, "SERVERDIR", "/elsewhere"), 1);
    int result = 0;
    EXPECT_EQ(ReadServerString(nullptr, "serverdir", &result), "/elsewhere");
    EXPECT_EQ(ReadServerString("servers\\NORTH", "", &result), "the default value");

    // 512 bytes with the terminator fit; 513 do not.
    ASSERT_EQ(regwritestring(nullptr, "TooLong", std::string(512, 'T').c_str()), 1);
    // The write of 512 bytes succeeded, so the limit lies on reading: the value no longer fits
    // with its terminator, and the read yields "" and 0.
    EXPECT_EQ(ReadServerString(nullptr, "TooLong", &result), "");
    EXPECT_EQ(result, 0);
}

// Key paths become lowercase folders below the hive, and only a ".values" file sits in a key's
// folder. Each line holds the name, a type, and the escaped text ending in \0. Here the stored
// line reads C:\\qz\tdir\0, so both the backslash and the tab are escaped.
TEST_F(RegistryTest, the_store_is_a_readable_text_file_per_key) {
    ASSERT_EQ(regcreatekey(nullptr), 1);
    ASSERT_EQ(regwritestring(nullptr, "ServerDir", "C:\\qz\tdir"), 1);
    fs::path key = hive_ / "software" / "mendara" / "qzserver";
    EXPECT_EQ(ReadFile(key / ".values"), "ServerDir\t1\tC:\\\\qz\\tdir\\0\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(key), fs::directory_iterator()), 1);
}

TEST_F(RegistryTest, a_string_read_fails_for_missing_values_keys_and_other_types) {
    ASSERT_EQ(regcreatekey(nullptr), 1);
    const unsigned char port[4] = {0x10, 0x27, 0, 0};
    ASSERT_EQ(
        utl_registry_write_value("Software\\Mendara\\QZServer", "Port", kRegistryNumber, port, 4),
        kRegistryOk);
    // sizeof includes the literal's own terminator, so five bytes are written.
    const char multi[] = "a\0b\0";
    ASSERT_EQ(utl_registry_write_value("Software\\Mendara\\QZServer", "List", kRegistryMultiString,
                                       multi, sizeof multi),
              kRegistryOk);
    struct Case {
        const char* sub_key;
        const char* name;
    } cases[] = {{nullptr, "Port"}, {nullptr, "List"}, {nullptr, "Missing"}, {"NoSuchKey", "x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 1;
        EXPECT_EQ(ReadServerString(c.sub_key, c.name, &result), "");
        EXPECT_EQ(result, 0);
    }
}

TEST_F(RegistryTest, a_multi_string_read_asks_for_its_size_first) {
    ASSERT_EQ(regcreatekey(nullptr), 1);
    const char value[] = "north\0south\0";  // with the final NUL: 13 bytes
    ASSERT_EQ(utl_registry_write_value("Software\\Mendara\\QZServer", "Servers",
                                       kRegistryMultiString, value, sizeof value),
              kRegistryOk);
    uint32_t length = 0;
    // A null buffer returns 0 but sets the size needed. A buffer declared too small does the same.
    // Only a buffer of the full size returns 1 with the bytes.
    EXPECT_EQ(regreadmultistring(nullptr, "Servers", nullptr, &length), 0);
    EXPECT_EQ(length, sizeof value);
    std::vector<char> small(5);
    length = 5;
    EXPECT_EQ(regreadmultistring(nullptr, "Servers", small.data(), &length), 0);
    EXPECT_EQ(length, sizeof value);
    std::vector<char> buffer(length);
    EXPECT_EQ(regreadmultistring(nullptr, "Servers", buffer.data(), &length), 1);
    EXPECT_EQ(std::memcmp(buffer.data(), value, sizeof value), 0);

    ASSERT_EQ(regwritestring(nullptr, "Plain", "text"), 1);
    length = 100;
    // A value of another type, or a missing one, returns 0 even with a large enough buffer.
    EXPECT_EQ(regreadmultistring(nullptr, "Plain", buffer.data(), &length), 0);
    EXPECT_EQ(regreadmultistring(nullptr, "Missing", buffer.data(), &length), 0);
}

TEST_F(RegistryTest, writing_below_a_missing_key_fails_until_it_is_created) {
    EXPECT_EQ(regwritestring("Later", "Name", "value"), 0);
    EXPECT_FALSE(fs::exists(hive_ / "software" / "mendara" / "qzserver" / "later"));
    ASSERT_EQ(regcreatekey("Later"), 1);
    ASSERT_EQ(regcreatekey("Later"), 1);  // opening an existing key succeeds too
    EXPECT_EQ(regwritestring("Later", "Name", "value"), 1);
    int result = 0;
    EXPECT_EQ(ReadServerString("Later", "Name", &result), "value");
    // The literal holds two backslashes in a row, an empty step in the key path, which is refused.
    EXPECT_EQ(regcreatekey("Bad\\\\Name"), 0);
    EXPECT_TRUE(g_reports.empty());  // the server-key functions never report
}

// Each name must still round-trip as an ordinary key. rfind with position 0 tests that every path
// found under root_ starts with the hive path.
TEST_F(RegistryTest, key_names_cannot_reach_outside_the_store) {
    const char* names[] = {"..\\..\\..\\escaped", "a/../../escaped", ".", "..\\.hidden", "%2E%2E"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(regcreatekey(name), 1);
        ASSERT_EQ(regwritestring(name, "Where", name), 1);
        int result = 0;
        EXPECT_EQ(ReadServerString(name, "Where", &result), name);
    }
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
        std::string path = entry.path().string();
        EXPECT_EQ(path.rfind(hive_.string(), 0), 0u) << path;
    }
    EXPECT_FALSE(fs::exists(root_ / "escaped"));
}

TEST_F(RegistryTest, product_values_read_and_write_with_reports_for_real_errors) {
    char buffer[64] = "unchanged";
    // A missing product returns 0 and reports nothing; the same holds for a missing value name
    // below.
    EXPECT_EQ(regreadproductvalue("Missing Product", "Version", buffer, sizeof buffer), 0);
    EXPECT_TRUE(g_reports.empty());  // not found is silent

    ASSERT_EQ(regwriteproductvalue("QZ Client", "Version", "6.0.1"), 1);
    ASSERT_EQ(regreadproductvalue("QZ Client", "version", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "6.0.1");
    EXPECT_EQ(regreadproductvalue("QZ Client", "Other", buffer, sizeof buffer), 0);
    EXPECT_TRUE(g_reports.empty());

    // A buffer of 3 bytes cannot hold "6.0.1" with its terminator. This is the case that reports,
    // and its text is compared exactly, codes and line included.
    EXPECT_EQ(regreadproductvalue("QZ Client", "Version", buffer, 3), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0],
              "Error|Error: Unable to open value Version, RegOpenKey = 234, Line = 414");

    // The product key and the server key share the case-insensitive path "Software\Mendara".
    ASSERT_EQ(regcreatekey("CurrentVersion"), 1);
    ASSERT_EQ(regwritestring("CurrentVersion", "Shared", "yes"), 1);
    ASSERT_EQ(regreadproductvalue("qzserver", "SHARED", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "yes");

    // A product name that makes the key path longer than 255 characters.
    g_reports.clear();
    // 240 characters plus "Software\Mendara\" and "\CurrentVersion" make a path of 272 characters.
    std::string long_name(240, 'p');
    EXPECT_EQ(regwriteproductvalue(long_name.c_str(), "Version", "1"), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("RegOpenKey = 206, Line = 369"), std::string::npos);
}

TEST_F(RegistryTest, access_denied_comes_from_the_file_system_and_is_reported) {
    ASSERT_EQ(regwriteproductvalue("Locked", "Version", "1"), 1);
    ASSERT_EQ(regwriteproductvalue("Unreadable", "Version", "1"), 1);
    fs::path products = hive_ / "software" / "mendara";
    // Mode 0 on the key folder makes opening the key fail; mode 0 on the value file makes only
    // opening the value fail. The two reports differ accordingly.
    chmod((products / "locked" / "currentversion").c_str(), 0);
    chmod((products / "unreadable" / "currentversion" / ".values").c_str(), 0);

    ChildOutcome key = RunUnprivileged([] {
        char buffer[16];
        return regreadproductvalue("Locked", "Version", buffer, sizeof buffer);
    });
    EXPECT_EQ(key.result, 0);
    EXPECT_EQ(key.reports, "Error|Error: unable to open key: access denied.\n");

    ChildOutcome value = RunUnprivileged([] {
        char buffer[16];
        return regreadproductvalue("Unreadable", "Version", buffer, sizeof buffer);
    });
    EXPECT_EQ(value.result, 0);
    EXPECT_EQ(value.reports, "Error|Error: unable to open value: access denied.\n");

    ChildOutcome write = RunUnprivileged([] {
        return regwriteproductvalue("Unreadable", "Version", "2");  // folder not writable
    });
    EXPECT_EQ(write.result, 0);
    EXPECT_EQ(write.reports, "Error|Error: unable to open key: access denied.\n");

    // Creating the server key fails for the child too, but like every server-key function it
    // reports nothing.
    ChildOutcome server = RunUnprivileged([] { return regcreatekey(nullptr); });
    EXPECT_EQ(server.result, 0);
    EXPECT_EQ(server.reports, "");
}

TEST_F(RegistryTest, a_damaged_value_file_is_an_error_not_an_empty_key) {
    ASSERT_EQ(regwriteproductvalue("Damaged", "Version", "1"), 1);
    fs::path values = hive_ / "software" / "mendara" / "damaged" / "currentversion" / ".values";
    // The backslash is followed by q, which the stored escapes do not use, so the line cannot be
    // decoded.
    std::ofstream(values, std::ios::trunc) << "Version\t1\t\\q\n";
    char buffer[16];
    EXPECT_EQ(regreadproductvalue("Damaged", "Version", buffer, sizeof buffer), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0],
              "Error|Error: Unable to open value Version, RegOpenKey = 1015, Line = 414");
    // Writing does not paper over it either.
    EXPECT_EQ(regwriteproductvalue("Damaged", "Other", "2"), 0);
    // The refused write leaves the damaged file byte for byte as it was.
    EXPECT_EQ(ReadFile(values), "Version\t1\t\\q\n");
}

// Three processes each write 30 distinct names into the same key's single value file at once.
// Every one of the 90 values must read back afterwards, and the folder must hold nothing but
// ".values", so no replacement file is left over.
TEST_F(RegistryTest, concurrent_writers_of_one_key_lose_nothing_and_leave_no_temporary_files) {
    ASSERT_EQ(regcreatekey(nullptr), 1);
    const int kWriters = 3, kValues = 30;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t child = fork();
        if (child == 0) {
            int ok = 1;
            for (int i = 0; i < kValues; ++i) {
                std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
                ok &= regwritestring(nullptr, name.c_str(), name.c_str());
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValues; ++i) {
            std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
            int result = 0;
            EXPECT_EQ(ReadServerString(nullptr, name.c_str(), &result), name);
        }
    }
    fs::path key = hive_ / "software" / "mendara" / "qzserver";
    EXPECT_EQ(std::distance(fs::directory_iterator(key), fs::directory_iterator()), 1);
}

}  // namespace
