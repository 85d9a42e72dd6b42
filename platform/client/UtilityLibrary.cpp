// Loads qzutl60.dll from the folder of qzapi60.dll and binds its registry functions by ordinal.
#include "UtilityLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <type_traits>

#include "qzutl60.h"

namespace qz::client {
namespace {

// The bound pointers have exactly the types the library declares.
static_assert(std::is_same_v<decltype(UtilityLibrary::regreadstring), decltype(&::regreadstring)>);
static_assert(
    std::is_same_v<decltype(UtilityLibrary::regreadmultistring), decltype(&::regreadmultistring)>);
static_assert(
    std::is_same_v<decltype(UtilityLibrary::regwritestring), decltype(&::regwritestring)>);
static_assert(std::is_same_v<decltype(UtilityLibrary::regcreatekey), decltype(&::regcreatekey)>);
static_assert(std::is_same_v<decltype(UtilityLibrary::regreadproductvalue),
                             decltype(&::regreadproductvalue)>);
static_assert(std::is_same_v<decltype(UtilityLibrary::regwriteproductvalue),
                             decltype(&::regwriteproductvalue)>);

// Owns the handle; the library stays loaded as long as this one is.
class LoadedUtilities {
  public:
    // Finds the shared object that holds this code, loads qzutl60.dll from its folder, and gets
    // each function by ordinal through utlprocbyordinal. On any failure, error is set and the
    // functions are left null.
    LoadedUtilities() {
        Dl_info self{};
        // dladdr on the address of Utilities names the file containing this code. For example,
        // "/opt/qz/lib/qzapi60.dll" gives "/opt/qz/lib/qzutl60.dll"; a name without a slash gives
        // "./qzutl60.dll".
        if (!dladdr(reinterpret_cast<void*>(&Utilities), &self) || !self.dli_fname) {
            Fail("the folder of qzapi60.dll is unknown");
            return;
        }
        std::string own = self.dli_fname;
        size_t slash = own.rfind('/');
        library_.path =
            (slash == std::string::npos ? std::string(".") : own.substr(0, slash)) + "/qzutl60.dll";
        // RTLD_NOW resolves every symbol of the library at load, so an unresolved dependency fails
        // here and not at a later call.
        handle_ = dlopen(library_.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            Fail(why ? why : "dlopen failed");
            return;
        }
        auto resolve = reinterpret_cast<void* (*)(int)>(dlsym(handle_, "utlprocbyordinal"));
        if (!resolve) {
            Fail("it has no utlprocbyordinal");
            return;
        }
        Bind(resolve, 101, library_.regreadstring);
        Bind(resolve, 102, library_.regreadmultistring);
        Bind(resolve, 103, library_.regwritestring);
        Bind(resolve, 104, library_.regcreatekey);
        Bind(resolve, 105, library_.regreadproductvalue);
        Bind(resolve, 106, library_.regwriteproductvalue);
        // If any ordinal failed, the whole struct is replaced by an empty one that keeps only path
        // and error, so callers see all six functions or none.
        if (!library_.error.empty()) {
            UtilityLibrary unbound;
            unbound.path = library_.path;
            unbound.error = library_.error;
            library_ = unbound;
            std::fprintf(stderr, "qzapi60: %s: %s\n", library_.path.c_str(),
                         library_.error.c_str());
        }
    }
    // dlclose runs only when dlopen succeeded.
    ~LoadedUtilities() {
        if (handle_) dlclose(handle_);
    }
    LoadedUtilities(const LoadedUtilities&) = delete;
    LoadedUtilities& operator=(const LoadedUtilities&) = delete;

    const UtilityLibrary& library() const { return library_; }

  private:
    template <typename Function>
    void Bind(void* (*resolve)(int), int ordinal, Function& function) {
        function = reinterpret_cast<Function>(resolve(ordinal));
        // Only the first ordinal that fails is recorded; later failures keep that message.
        if (!function && library_.error.empty()) {
            library_.error = "ordinal " + std::to_string(ordinal) + " does not resolve";
        }
    }

    // Without the library the client still works from its default folder; say so once.
    void Fail(const std::string& why) {
        library_.error = why;
        // Before the path is built (the dladdr failure), the message falls back to the bare file
        // name.
        std::fprintf(stderr, "qzapi60: cannot load %s: %s\n",
                     library_.path.empty() ? "qzutl60.dll" : library_.path.c_str(), why.c_str());
    }

    void* handle_ = nullptr;
    UtilityLibrary library_;
};

}  // namespace

const UtilityLibrary& Utilities() {
    // A function-local static: the loading runs once, on the first call, and C++ serialises that
    // first initialisation across threads.
    static const LoadedUtilities loaded;
    return loaded.library();
}

}  // namespace qz::client
