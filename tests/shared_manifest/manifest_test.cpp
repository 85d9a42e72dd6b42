// The setup manifest: key texts, the lines the creator writes, the reader and the text streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TextStream.h"

namespace {

using qz::ManifestKey;
using qz::ManifestValues;

// The folder text has blanks and brackets and ends in "/"; readers put it in front of file values
// exactly as it stands.
const std::string kFolder = "C:/setups/January 03 2005 [05 28 57 PM]/";

using qz::test::ReadFile;
using qz::test::TempFolder;

TEST(manifest_test, key_table_holds_the_26_key_texts_in_reader_order) {
    const char* const words[] = {
        "SETUPTYPE",         "SERVER",          "TCPPORT",        "USERNAME",
        "PASSWORD",          "DISABLEFILTERS",  "REPLACEOBJECTS", "CONFLICTINGTYPES",
        "DELETEEXTRAFIELDS", "TITLE",           "SUBTITLE",       "ACTIVELINKS",
        "FILTERS",           "ESCALATIONS",     "CONTAINERS",     "MENUS",
        "FORMSREGULAR",      "FORMSJOIN",       "FORMSOTHER",     "PACKINGLIST",
        "DATAFILE",          "APPLICATION",     "FORMSGROUP",     "FORMSCURRENCY",
        "DATAFILEGROUP",     "DATAFILECURRENCY"};
    ASSERT_EQ(qz::kManifestKeys.size(), std::size(words));
    for (std::size_t i = 0; i < std::size(words); ++i) {
        std::string expected = words[i];
        // Each key text is its word padded with blanks to 18 characters and then ": ", so every
        // value starts at the 21st character; "DELETEEXTRAFIELDS", with 17 letters, gets one
        // blank.
        expected.resize(18, ' ');
        expected += ": ";
        EXPECT_EQ(qz::kManifestKeys[i].word, words[i]);
        EXPECT_EQ(qz::kManifestKeys[i].text, expected) << words[i];
    }
    // ManifestLine is the key text, then the value, then one LF.
    EXPECT_EQ(qz::ManifestLine(ManifestKey::Server, "alpha"), "SERVER            : alpha\n");
    EXPECT_EQ(qz::ManifestLine(ManifestKey::DeleteExtraFields, "1"), "DELETEEXTRAFIELDS : 1\n");
}

// One reader row: the text to read, the key to look at and the value that key must hold.
struct ReadCase {
    const char* name;
    std::string text;
    ManifestKey key;
    std::string expected;
};

TEST(manifest_test, reads_values_as_they_stand) {
    // A line counts only if it starts with a whole key text, so "SERVER:", lower case and a key
    // text missing its last blank are skipped. A repeated key keeps its last value, and only a CR
    // right before an LF is dropped. File keys get kFolder in front with backslashes unchanged,
    // and the padding keeps "DATAFILE" from matching "DATAFILECURRENCY", since their texts differ
    // at the ninth character.
    const ReadCase cases[] = {
        {"trailing blank kept", "SERVER            : alpha \n", ManifestKey::Server, "alpha "},
        {"key word with colon ignored", "SERVER: alpha\n", ManifestKey::Server, ""},
        {"lower-case key ignored", "server            : alpha\n", ManifestKey::Server, ""},
        {"second line wins", "SERVER            : one\r\nSERVER            : two\r\n",
         ManifestKey::Server, "two"},
        {"key text alone gives empty", "TITLE             : \n", ManifestKey::Title, ""},
        {"key text without blank is short", "TITLE             :\n", ManifestKey::Title, ""},
        {"last line without line end", "TCPPORT           : 2020", ManifestKey::TcpPort, "2020"},
        {"CR LF dropped", "USERNAME          : Demo\r\n", ManifestKey::UserName, "Demo"},
        {"lone CR at the end kept", "USERNAME          : Demo\r", ManifestKey::UserName, "Demo\r"},
        {"CR inside kept", "TITLE             : a\rb\n", ManifestKey::Title, "a\rb"},
        {"leading blanks kept", "SUBTITLE          :   click\n", ManifestKey::Subtitle, "  click"},
        {"password accepted", "PASSWORD          : secret\n", ManifestKey::Password, "secret"},
        {"file key gets the folder", "FILTERS           : struct\\filters.def\n",
         ManifestKey::Filters, kFolder + "struct\\filters.def"},
        {"group data key gets the folder", "DATAFILEGROUP     : data\\Group_0.qzx/5/Group\n",
         ManifestKey::DataFileGroup, kFolder + "data\\Group_0.qzx/5/Group"},
        {"currency key not mistaken for another",
         "DATAFILECURRENCY  : data\\Q_1.qzx/2/QZ System Currency Codes\n",
         ManifestKey::DataFileCurrency, kFolder + "data\\Q_1.qzx/2/QZ System Currency Codes"},
        {"absent key is empty", "SERVER            : alpha\n", ManifestKey::ReplaceObjects, ""},
    };
    for (const ReadCase& c : cases) {
        // Fresh values for each row, so no row sees another row's values.
        ManifestValues values;
        qz::ParseManifestText(c.text, kFolder, values);
        EXPECT_EQ(values[c.key], c.expected) << c.name;
    }
}

TEST(manifest_test, crlf_and_lf_manifests_read_the_same) {
    const std::string lf =
        "SETUPTYPE         : PACKINGLIST\nSERVER            : alpha\nREPLACEOBJECTS    : 0\n"
        "PACKINGLIST       : struct\\packinglist.def\nDATAFILE          : data\\A_0.qzx/1/A\n"
        "DATAFILE          : data\\B_2.qzx/3/B\n";
    std::string crlf;
    // The CR LF copy is built by putting a CR before every LF.
    for (char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    ManifestValues fromLf;
    ManifestValues fromCrlf;
    qz::ParseManifestText(lf, kFolder, fromLf);
    qz::ParseManifestText(crlf, kFolder, fromCrlf);
    // Both the keyed values and the DATAFILE list must match.
    EXPECT_EQ(fromLf.values, fromCrlf.values);
    EXPECT_EQ(fromLf.dataFiles, fromCrlf.dataFiles);
    EXPECT_EQ(fromLf[ManifestKey::SetupType], "PACKINGLIST");
    EXPECT_EQ(fromLf[ManifestKey::ReplaceObjects], "0");
    // Keys missing from the text read as empty.
    EXPECT_EQ(fromLf[ManifestKey::ConflictingTypes], "");
    EXPECT_EQ(fromLf[ManifestKey::DeleteExtraFields], "");
    // DATAFILE lines accumulate in file order.
    EXPECT_EQ(fromLf.dataFiles, (std::vector<std::string>{kFolder + "data\\A_0.qzx/1/A",
                                                          kFolder + "data\\B_2.qzx/3/B"}));
}

TEST(manifest_test, read_manifest_opens_the_folder_file_and_replaces_old_values) {
    TempFolder folder;
    ManifestValues values;
    // These leftover values let the successful read below show that reading replaces rather than
    // merges: Title and the data list come back empty.
    values[ManifestKey::Title] = "left over";
    values.dataFiles.push_back("left over");
    // The folder has no manifest yet, so the read fails.
    EXPECT_FALSE(qz::ReadManifest(folder.FolderText(), values));

    // A folder that has the manifest's name must be refused as well.
    std::filesystem::create_directory(folder.FolderText() + qz::kManifestFileName);
    EXPECT_FALSE(qz::ReadManifest(folder.FolderText(), values)) << "a folder is no manifest";
    std::filesystem::remove(folder.FolderText() + qz::kManifestFileName);

    // WriteTextFile stores CR LF; the unknown "garbage" line is skipped without failing the read.
    ASSERT_TRUE(qz::WriteTextFile(folder.FolderText() + qz::kManifestFileName,
                                  "SETUPTYPE         : APPLICATION\n"
                                  "APPLICATION       : struct\\application.def\n"
                                  "garbage\n"));
    ASSERT_TRUE(qz::ReadManifest(folder.FolderText(), values));
    EXPECT_EQ(values[ManifestKey::SetupType], "APPLICATION");
    EXPECT_EQ(values[ManifestKey::Application], folder.FolderText() + "struct\\application.def");
    EXPECT_EQ(values[ManifestKey::Title], "");
    EXPECT_TRUE(values.dataFiles.empty());

    // An empty file still reads, and every value comes back empty.
    ASSERT_TRUE(qz::WriteTextFile(folder.FolderText() + qz::kManifestFileName, ""));
    ASSERT_TRUE(qz::ReadManifest(folder.FolderText(), values)) << "an empty manifest opens";
    EXPECT_EQ(values[ManifestKey::SetupType], "");
}

TEST(manifest_test, data_references_split_from_their_end) {
    struct Case {
        const char* reference;
        bool ok;
        const char* path;
        char handling;
        const char* form;
    };
    // A reference splits from its end: the form is what follows the last "/", the handling is the
    // single character between the last two "/", and the path is everything before. So
    // "data\\a_b_0.qzx/1/a/b" gives form "b" and handling 'a'. A reference with fewer than two "/"
    // is refused and the parts stay empty, as the fresh parts show.
    const Case cases[] = {
        {"data\\Ticket_0.qzx/3/Ticket", true, "data\\Ticket_0.qzx", '3', "Ticket"},
        {"/setups/a/b/data\\Orders_2.qzx/5/Orders", true, "/setups/a/b/data\\Orders_2.qzx", '5',
         "Orders"},
        // A form name with "/" is cut at its last "/": such a name cannot be carried.
        {"data\\a_b_0.qzx/1/a/b", true, "data\\a_b_0.qzx/1", 'a', "b"},
        {"data\\x.qzx/1/", true, "data\\x.qzx", '1', ""},
        {"no slash at all", false, "", 0, ""},
        {"/1/A", true, "", '1', "A"},
    };
    for (const Case& c : cases) {
        qz::DataReference parts;
        EXPECT_EQ(qz::SplitDataReference(c.reference, parts), c.ok) << c.reference;
        EXPECT_EQ(parts.filePath, c.path) << c.reference;
        EXPECT_EQ(parts.handling, c.handling) << c.reference;
        EXPECT_EQ(parts.formName, c.form) << c.reference;
    }
}

TEST(text_stream_test, writes_crlf_and_reads_it_back) {
    TempFolder folder;
    const std::string path = folder.FolderText() + "t.txt";
    ASSERT_TRUE(qz::WriteTextFile(path, "a\nb\r\n\nc"));
    // Every LF gains a CR, even one that already follows a CR, so "b\r\n" is stored as "b\r\r\n";
    // reading turns each CR LF back into LF, so the text comes back exactly.
    EXPECT_EQ(ReadFile(path), "a\r\nb\r\r\n\r\nc");
    std::string text;
    ASSERT_TRUE(qz::ReadTextFile(path, text));
    EXPECT_EQ(text, "a\nb\r\n\nc");

    // An existing file is emptied.
    ASSERT_TRUE(qz::WriteTextFile(path, "x"));
    EXPECT_EQ(ReadFile(path), "x");
    EXPECT_FALSE(qz::ReadTextFile(folder.FolderText() + "missing", text));
    // OpenablePath turns backslashes into slashes.
    EXPECT_EQ(qz::OpenablePath("data\\A_0.qzx"), "data/A_0.qzx");
}

// Short pieces are gathered, long ones written from the caller's memory in batches of lines; the
// file must be the same whichever way each piece went, and a writer left unclosed still delivers.
TEST(text_stream_test, pieces_of_every_size_give_the_same_file) {
    TempFolder folder;
    std::string longText, expected;
    // Five thousand short lines, with an empty line after every seventh, make one long piece.
    for (int i = 0; i < 5000; ++i) {
        longText += "   record         : " + std::to_string(i) + (i % 7 ? "\tv\n" : "\n\n");
    }
    const std::vector<std::string> pieces = {
        "", "a\n", "b", "c\n\n", longText, "tail\r", "\n", std::string(20000, 'x'), "\nend"};
    for (const std::string& piece : pieces) {
        for (char c : piece) {
            // expected applies the plain rule to all pieces: a CR before every LF.
            if (c == '\n') expected += '\r';
            expected += c;
        }
    }
    const std::string path = folder.FolderText() + "pieces.txt";
    {
        qz::TextFileWriter writer;
        ASSERT_TRUE(writer.Open(path));
        for (const std::string& piece : pieces) ASSERT_TRUE(writer.Write(piece));
        ASSERT_TRUE(writer.Close());
    }
    EXPECT_EQ(ReadFile(path), expected);
    {
        qz::TextFileWriter writer;
        // Opening the path again empties it; leaving the scope without Close must still deliver
        // the line.
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.Write("kept\n"));
    }
    EXPECT_EQ(ReadFile(path), "kept\r\n");
}

TEST(text_stream_test, failures_name_the_file_and_the_reason) {
    TempFolder folder;
    std::string error;
    const std::string path = folder.FolderText() + "no/such/folder/file.def";
    EXPECT_FALSE(qz::WriteTextFile(path, "text", &error));
    // The message must hold both the path and the system's text for the error.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    // A full device: the failure shows at the latest when the file is closed.
    qz::TextFileWriter writer;
    // Where /dev/full cannot be opened, the check is skipped; where it opens, every write runs out
    // of space, and either Write or Close must report it.
    if (writer.Open("/dev/full")) {
        const std::string big(1 << 20, 'x');
        const bool wrote = writer.Write(big);
        const bool closed = writer.Close();
        EXPECT_FALSE(wrote && closed);
        EXPECT_NE(writer.Error().find("No space left"), std::string::npos) << writer.Error();
    }
}

}  // namespace

namespace {

// Every key's value lands in the setting of its own name: one value per key, each different, so
// that a key mapped to another's setting shows.
TEST(manifest_test, named_settings_hold_each_key_value_under_its_own_key) {
    std::string text;
    for (const qz::ManifestKeyEntry& entry : qz::kManifestKeys) {
        // Each key text is followed by "v-" and its word, so every value differs from all the
        // others and shows its own key.
        text += std::string(entry.text) + "v-" + std::string(entry.word) + "\r\n";
    }
    // A second DATAFILE line makes the list hold two entries.
    text += std::string(qz::ManifestKeyInfo(ManifestKey::DataFile).text) + "second\r\n";
    ManifestValues values;
    qz::ParseManifestText(text, kFolder, values);
    const qz::ManifestSettings settings = qz::SettingsOf(values);
    for (const qz::ManifestKeyEntry& entry : qz::kManifestKeys) {
        // DATAFILE is skipped here and checked through dataFiles below.
        if (entry.key == ManifestKey::DataFile) continue;
        EXPECT_EQ(settings.Value(entry.key), values[entry.key]) << entry.word;
        EXPECT_NE(values[entry.key].find("v-" + std::string(entry.word)), std::string::npos);
    }
    // FORMSGROUP is a file key, so its value has kFolder in front; TITLE is not, so it stands
    // alone.
    EXPECT_EQ(settings.formsGroup, kFolder + "v-FORMSGROUP");
    EXPECT_EQ(settings.title, "v-TITLE");
    EXPECT_EQ(settings.dataFiles,
              (std::vector<std::string>{kFolder + "v-DATAFILE", kFolder + "second"}));
    EXPECT_EQ(settings.Value(ManifestKey::DataFile), "") << "DATAFILE has no single value";
}

TEST(manifest_test, install_order_and_data_reference_text) {
    // Maps keys to their words so that a wrong order prints in readable form.
    auto words = [](const std::vector<ManifestKey>& keys) {
        std::vector<std::string_view> out;
        for (ManifestKey key : keys) out.push_back(qz::ManifestKeyInfo(key).word);
        return out;
    };
    // The Group form's second step (after its data) adds no file of its own.
    EXPECT_EQ(words(qz::PackingListDefinitionKeys()),
              (std::vector<std::string_view>{"FORMSGROUP", "FORMSCURRENCY", "FORMSREGULAR",
                                             "FORMSJOIN", "FORMSOTHER", "ACTIVELINKS", "FILTERS",
                                             "ESCALATIONS", "CONTAINERS", "MENUS", "PACKINGLIST"}));
    EXPECT_EQ(words(qz::PackingListDataKeys()),
              (std::vector<std::string_view>{"DATAFILEGROUP", "DATAFILECURRENCY"}));

    // What the creator writes is what the installer takes apart.
    const std::string reference = qz::DataReferenceText("data\\HD_Ticket_1.qzx", '5', "HD:Ticket");
    EXPECT_EQ(reference, "data\\HD_Ticket_1.qzx/5/HD:Ticket");
    qz::DataReference parts;
    ASSERT_TRUE(qz::SplitDataReference(reference, parts));
    EXPECT_EQ(parts.filePath, "data\\HD_Ticket_1.qzx");
    EXPECT_EQ(parts.handling, '5');
    EXPECT_EQ(parts.formName, "HD:Ticket");
}

}  // namespace
