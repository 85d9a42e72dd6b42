// The built library's export table: the resolver, the dynamic symbol table and the exports page.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row of frame/ordinals.def. The X macro stringizes the function and family tokens; the role
// is passed through unchanged, so it is already a string literal in the row.
struct Export {
    int ordinal;
    const char* function;
    const char* family;
    const char* role;
};

// Rows keep the order of ordinals.def; the first test requires that order to be ascending by
// ordinal.
const Export kExports[] = {
#define QZ_ORDINAL(ordinal, function, family, role) {ordinal, #function, #family, role},
#include "frame/ordinals.def"
#undef QZ_ORDINAL
};

// Without QZ_BIN_DIR, the library is looked for in ../bin from the working folder.
std::string LibraryPath() {
    const char* bin = std::getenv("QZ_BIN_DIR");
    return std::string(bin ? bin : "../bin") + "/qzutl60.dll";
}

// RTLD_NOW resolves every symbol at load, so a library with unresolved references fails in SetUp
// rather than at a later call. Only the resolver is looked up by name; each test reaches functions
// through it.
class BuiltLibrary : public testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        resolve_ = reinterpret_cast<void* (*)(int)>(dlsym(handle_, "utlprocbyordinal"));
        ASSERT_NE(resolve_, nullptr);
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }
    void* handle_ = nullptr;
    void* (*resolve_)(int) = nullptr;
};

// Strictly rising ordinals also rule out duplicate ordinals, and the set catches a function listed
// twice. The count of 157 matches what the load probe prints.
TEST_F(BuiltLibrary, table_is_in_ordinal_order_without_duplicates) {
    std::set<std::string> names;
    for (size_t i = 0; i < std::size(kExports); ++i) {
        if (i) {
            EXPECT_LT(kExports[i - 1].ordinal, kExports[i].ordinal);
        }
        EXPECT_TRUE(names.insert(kExports[i].function).second) << kExports[i].function;
    }
    EXPECT_EQ(std::size(kExports), 157u);
}

TEST_F(BuiltLibrary, every_ordinal_resolves) {
    for (const auto& e : kExports) {
        EXPECT_NE(resolve_(e.ordinal), nullptr) << e.ordinal << " " << e.function;
    }
}

// dlsym on each name in the table must fail except for ordinal 399, so exactly one function is
// exported by name besides the resolver.
TEST_F(BuiltLibrary, the_named_export_is_the_function_of_its_ordinal) {
    void* by_name = dlsym(handle_, "mbconvertfile2native_ex");
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name, resolve_(399));
    // No other function is reachable by its name.
    for (const auto& e : kExports) {
        if (e.ordinal != 399) {
            EXPECT_EQ(dlsym(handle_, e.function), nullptr) << e.function;
        }
    }
}

// Every integer from -2 to 600 that is not in the table, zero and negatives included, must give
// null.
TEST_F(BuiltLibrary, ordinals_outside_the_table_resolve_to_null) {
    std::set<int> ordinals;
    for (const auto& e : kExports) ordinals.insert(e.ordinal);
    for (int ordinal = -2; ordinal <= 600; ++ordinal)
        if (!ordinals.count(ordinal)) {
            EXPECT_EQ(resolve_(ordinal), nullptr) << ordinal;
        }
}

// Two spot checks that an ordinal leads to working code. Ordinal 351 maps the name "SJIS" to code
// 5, the set the Shift-JIS rewrite test uses, and 424 with limit 2 returns 1 for the given bytes.
TEST_F(BuiltLibrary, ordinals_reach_the_functions_they_name) {
    using FromName = int (*)(const char*);
    auto from_name = reinterpret_cast<FromName>(resolve_(351));
    ASSERT_NE(from_name, nullptr);
    EXPECT_EQ(from_name("SJIS"), 5);
    using Fit = int (*)(const char*, int);
    auto fit = reinterpret_cast<Fit>(resolve_(424));
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit("a\xC3\xA9", 2), 1);
}

// Runs the load probe (optionally with locale creation failing) and returns what it printed.
std::string LoadProbe(bool no_memory_for_locales) {
    std::string command;
    if (no_memory_for_locales) {
        // The preloaded object comes before a sanitizer runtime; the probe does not mind.
        command = "LD_PRELOAD='" QZUTL60_NO_MEMORY_FOR_LOCALES
                  "' "
                  "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
    }
    command += "'" QZUTL60_LOAD_PROBE "' '" + LibraryPath() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    char block[256];
    while (std::fgets(block, sizeof block, pipe)) output += block;
    int status = pclose(pipe);
    return status == 0 ? output : "exit " + std::to_string(status) + ": " + output;
}

TEST(library_load, memory_shortage_at_load_leaves_no_function_reachable) {
    // A normal load prints 157, the size of the table. With the preloaded object making locale
    // creation fail, the probe must print 0.
    EXPECT_EQ(LoadProbe(false), "157\n");
    // The locale table cannot be built: the library counts as not loaded, and nothing of a
    // half-built table is reachable.
    EXPECT_EQ(LoadProbe(true), "0\n");
}

// nm -D --defined-only lists each defined dynamic symbol as address, type and name. Lines with
// fewer fields leave name empty and are skipped. The resolver must be present, and nothing but it
// and the one named export may be.
TEST(dynamic_symbols, only_the_resolver_and_the_named_export_are_visible) {
    std::string command = "nm -D --defined-only '" + LibraryPath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> visible;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty()) visible.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_TRUE(visible.count("utlprocbyordinal"));
    for (const auto& name : visible)
        EXPECT_TRUE(name == "utlprocbyordinal" || name == "mbconvertfile2native_ex") << name;
}

// Rows follow the table order, one per export, with the function name in code quotes.
std::string ExportsPage() {
    std::ostringstream page;
    page << "# qzutl60 exports\n\n"
            "Callers bind every function of `qzutl60.dll` by its ordinal through\n"
            "`utlprocbyordinal`; `mbconvertfile2native_ex` (399) is also exported by name. No "
            "other\n"
            "symbol is visible. This page is generated from `qzutl60/frame/ordinals.def`, the one\n"
            "table of the ordinals; the test `qzutl60_base_test` fails when the two differ and "
            "leaves\n"
            "the page as it should be in `build/tests/qzutl60-exports.md`.\n\n"
            "| Ordinal | Function | Family | Role |\n|---|---|---|---|\n";
    for (const auto& e : kExports)
        page << "| " << e.ordinal << " | `" << e.function << "` | " << e.family << " | " << e.role
             << " |\n";
    return page.str();
}

// A missing docs file reads as empty and so also fails. On a mismatch, the current page is written
// to the working folder under the same file name, ready to replace the stored one.
TEST(exports_page, matches_the_ordinal_table) {
    const char* source = std::getenv("QZ_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/docs/qzutl60-exports.md");
    std::stringstream stored;
    stored << in.rdbuf();
    std::string expected = ExportsPage();
    if (stored.str() != expected) {
        std::ofstream("qzutl60-exports.md") << expected;
        FAIL() << "docs/qzutl60-exports.md differs from the ordinal table; the current page is in "
                  "qzutl60-exports.md of the test folder";
    }
}

}  // namespace
