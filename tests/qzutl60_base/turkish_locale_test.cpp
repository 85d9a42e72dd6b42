// Names the library matches itself fold ASCII only, in a process whose C locale is Turkish, where
// "I" folds to a dotless i and "i" to a dotted capital.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "charset/charset_internal.h"
#include "qzutl60.h"

namespace fs = std::filesystem;

namespace {

// EveryWay asserts that each locale can be set, so both must be installed.
const char* const kLocales[] = {"tr_TR.UTF-8", "tr_TR.ISO-8859-9"};

// Native charsets walked byte by byte (UTF-8) and character by character (Shift-JIS).
const int kNativeCodes[] = {UTL_CS_UTF8, UTL_CS_SJIS};

class TurkishLocale : public testing::Test {
  protected:
    // Registry writes go to a per-process folder named by pid. The native charset is saved so
    // TearDown can restore it.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("qzutl60_turkish_" + std::to_string(getpid()));
        fs::create_directories(folder_);
        setenv("QZ_REGISTRY_DIR", (folder_ / "hive").c_str(), 1);
        previous_native_ = mbsetnativecharset(UTL_CS_UTF8);
    }
    void TearDown() override {
        mbsetnativecharset(previous_native_);
        unsetenv("QZ_REGISTRY_DIR");
        // EveryWay leaves the last locale it tried in force, so this puts back the locale main
        // set.
        ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
        fs::remove_all(folder_);
    }

    // Runs body under every Turkish locale and native charset.
    template <typename Body>
    void EveryWay(Body body) {
        for (const char* locale : kLocales) {
            // An ASSERT inside this template returns from EveryWay only, and the test then ends
            // with a failure.
            ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " is not installed";
            for (int code : kNativeCodes) {
                SCOPED_TRACE(std::string(locale) + ", native charset " + std::to_string(code));
                mbsetnativecharset(code);
                body();
            }
        }
    }

    fs::path folder_;
    int previous_native_ = 0;
};

TEST_F(TurkishLocale, the_locale_folds_i_the_turkish_way) {
    // Without this the other tests would prove nothing.
    EveryWay([] { EXPECT_NE(std::tolower('I'), 'i'); });
}

TEST_F(TurkishLocale, mime_names_are_found_in_any_case) {
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"ISO-2022-JP", 3}, {"iso-2022-jp", 3},     {"Iso-2022-Kr", 12},
        {"ISO-8859-9", 21}, {"ISO-2022-CN-EXT", 7}, {"CP-1254", 26},
    };
    EveryWay([&] {
        for (const auto& c : cases) EXPECT_EQ(mbcharsetfrommimename(c.name), c.code) << c.name;
    });
}

TEST_F(TurkishLocale, code_set_names_of_locales_give_their_code_pages) {
    const struct {
        const char* locale;
        int codePage;
    } cases[] = {
        {"tr_TR.ISO-8859-9", 1254}, {"tr_TR.UTF-8", 65001}, {"xx_XX.ISO-8859-2", 1250},
        {"xx_XX.KOI8-R", 1251},     {"xx_XX.CP1254", 1254},
    };
    EveryWay([&] {
        for (const auto& c : cases) {
            // utl_ansi_code_page reads LC_ALL from the environment, so each case sets it first.
            // The value is set back afterwards for the following runs.
            setenv("LC_ALL", c.locale, 1);
            EXPECT_EQ(utl_ansi_code_page(), c.codePage) << c.locale;
        }
        setenv("LC_ALL", "tr_TR.UTF-8", 1);
    });
}

TEST_F(TurkishLocale, server_names_are_rewritten_in_any_case) {
    const struct {
        const char* server;
        const char* named;
    } cases[] = {
        {"IRIS", "Iris"}, {"iris", "IRIS"}, {"Iris", "iRiS"}, {"IDI", "idi"}, {"Ali", "ALI"},
    };
    const fs::path path = folder_ / "forms.def";
    EveryWay([&] {
        for (const auto& c : cases) {
            // The temporary stream is flushed and closed at the end of the statement, before the
            // library reads the file.
            std::ofstream(path, std::ios::binary)
                << "begin filter\r\n      open-server : " << c.named << "\r\nend\r\n";
            ASSERT_TRUE(defreplaceserverfile(path.c_str(), c.server)) << c.server;
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // Each pair differs only in case. Under Turkish folding, "I" and "i" would not match,
            // yet the name must still be replaced by "@".
            EXPECT_EQ(text, "begin filter\r\n      open-server : @\r\nend\r\n") << c.server;
        }
    });
}

TEST_F(TurkishLocale, registry_names_match_in_any_case) {
    const struct {
        const char* written;
        const char* asked;
    } cases[] = {
        {"ServerDir", "SERVERDIR"},
        {"INDEX", "index"},
        {"Title", "tItLe"},
        {"idle", "IDLE"},
    };
    EveryWay([&] {
        // This is called on every pass, so a key that already exists must still return 1.
        ASSERT_EQ(regcreatekey("Iris"), 1);
        for (const auto& c : cases) {
            ASSERT_EQ(regwritestring("Iris", c.written, c.written), 1) << c.written;
            char value[512] = {};
            EXPECT_EQ(regreadstring("IRIS", c.asked, value), 1) << c.asked;
            EXPECT_STREQ(value, c.written);
            // Written again under the other spelling, the name keeps one value.
            ASSERT_EQ(regwritestring("iris", c.asked, "again"), 1);
            EXPECT_EQ(regreadstring("Iris", c.written, value), 1);
            EXPECT_STREQ(value, "again");
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The whole process runs under the Turkish locale, as a program that called setlocale would.
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) {
        std::fprintf(stderr, "the locale tr_TR.UTF-8 is not installed\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
