// The built library loaded into and unloaded from one process many times, as its callers load it,
// with each cycle using the families that allocate or keep state: after every unload nothing of it
// may remain on the heap. Under AddressSanitizer the leak checker runs after the cycles; otherwise
// the C library's count of allocated bytes must not grow from cycle to cycle.
#include <dlfcn.h>
#include <malloc.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "qzutl60.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QZ_UNDER_ASAN 1
#endif

namespace {

std::string LibraryPath() {
    const char* bin = std::getenv("QZ_BIN_DIR");
    return std::string(bin ? bin : "../bin") + "/qzutl60.dll";
}

template <typename Function>
Function Bind(void* (*resolve)(int), int ordinal) {
    void* address = resolve(ordinal);
    if (!address) ADD_FAILURE() << "ordinal " << ordinal << " does not resolve";
    return reinterpret_cast<Function>(address);
}

// One load, a round of calls through the ordinals, one unload; false when something failed.
bool Cycle() {
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ADD_FAILURE() << dlerror();
        return false;
    }
    auto resolve = reinterpret_cast<void* (*)(int)>(dlsym(handle, "utlprocbyordinal"));
    if (!resolve) return false;

    auto locale_format = Bind<decltype(&localeformatstring)>(resolve, 51);
    auto compress = Bind<decltype(&compressbuffer)>(resolve, 3);
    auto uncompress = Bind<decltype(&uncompressbuffer)>(resolve, 4);
    auto free_block = Bind<decltype(&utlfree)>(resolve, 285);
    auto create = Bind<decltype(&ptrarraycreate)>(resolve, 251);
    auto append = Bind<decltype(&ptrarrayappend)>(resolve, 256);
    auto destroy = Bind<decltype(&ptrarraydestroy)>(resolve, 252);
    auto number = Bind<decltype(&formatlocalenumber)>(resolve, 501);
    auto from_text = Bind<decltype(&pairlistfromtext)>(resolve, 305);
    auto set_encoding = Bind<decltype(&xmlsetencoding)>(resolve, 303);
    auto tokenize = Bind<decltype(&mbstrtok)>(resolve, 391);
    auto key_create = Bind<decltype(&tlskeycreate)>(resolve, 555);
    auto key_delete = Bind<decltype(&tlskeydelete)>(resolve, 558);
    auto rewrite_file = Bind<decltype(&defreplaceserverfile)>(resolve, 152);
    if (::testing::Test::HasFailure()) return false;

    if (std::strlen(locale_format(LOCALE_DAY_NAME)) == 0) ADD_FAILURE() << "no day name";
    void* packed = nullptr;
    uint32_t packed_length = 0;
    const char text[] = "a text packed and unpacked in every cycle";
    if (compress(6, text, sizeof text, &packed, &packed_length) != 0) ADD_FAILURE();
    void* unpacked = nullptr;
    uint32_t unpacked_length = 0;
    if (uncompress(packed, packed_length, &unpacked, &unpacked_length) != 0) ADD_FAILURE();
    free_block(packed);
    free_block(unpacked);
    UtlPtrArray* array = create(0);
    for (int i = 1; i <= 50; ++i) append(array, i);
    destroy(array, nullptr, 0);
    free_block(number("1234567.5"));
    UtlPairList list{};
    from_text("2\\ab\\7\\c\\-1\\", &list);
    free_block(list.pairs);
    char* xml = nullptr;
    set_encoding("<?xml version=\"1.0\" encoding=\"x\"?><r/>", 65, &xml);
    free_block(xml);
    char words[] = "one two three";
    tokenize(words, " ");  // leaves a continuation in the library
    unsigned int key = 0;
    key_create(&key);
    key_delete(key);
    // The rewrite by path makes and removes a work file in the temporary folder.
    const std::string definition = (std::filesystem::temp_directory_path() /
                                    ("qzutl60_lifecycle_" + std::to_string(getpid()) + ".def"))
                                       .string();
    std::ofstream(definition, std::ios::binary)
        << "begin filter\r\n      open-server : alpha\r\nend\r\n";
    if (rewrite_file(definition.c_str(), "alpha") != 1) ADD_FAILURE() << "defreplaceserverfile";
    std::filesystem::remove(definition);

    dlclose(handle);
    void* still = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) {
        dlclose(still);
        ADD_FAILURE() << "the library stayed loaded after dlclose";
        return false;
    }
    return true;
}

TEST(library_lifecycle, loading_and_unloading_leave_nothing_behind) {
    // The first cycles let the C library set up what it keeps for good (the dynamic loader's
    // and the name service's own state grow over the first few loads of any library, then stay).
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Cycle());
    const int kCycles = 100;
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(Cycle());
    size_t after = mallinfo2().uordblks;
#if QZ_UNDER_ASAN
    (void)before;
    (void)after;
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks after unloading (see above)";
#else
    // The C library's own bookkeeping may still take a few hundred bytes once; anything the
    // library left behind would come back in every cycle (its locale table alone is larger
    // than the whole allowance).
    EXPECT_LT(after, before + 2048)
        << (after - before) << " bytes more after " << kCycles << " cycles";
#endif
}

}  // namespace
