// The runtime utility library qzutl60.dll as the client library uses it: loaded from beside
// qzapi60.dll and bound by ordinal, as the platform's runtime binds it.
#pragma once

#include <cstdint>
#include <string>

namespace qz::client {

struct UtilityLibrary {
    // The registry functions (ordinals 101-106); null when the library could not be loaded.
    int (*regreadstring)(const char* sub_key, const char* value_name, char* destination) = nullptr;
    int (*regreadmultistring)(const char* sub_key, const char* value_name, char* buffer,
                              uint32_t* length) = nullptr;
    int (*regwritestring)(const char* sub_key, const char* value_name, const char* text) = nullptr;
    int (*regcreatekey)(const char* sub_key) = nullptr;
    int (*regreadproductvalue)(const char* product, const char* value_name, char* buffer,
                               uint32_t buffer_size) = nullptr;
    int (*regwriteproductvalue)(const char* product, const char* value_name,
                                const char* text) = nullptr;
    std::string path;   // the file that was (or would have been) loaded
    std::string error;  // why it could not be loaded or bound; empty when it was
};

// The library, loaded on first use and kept until this library is unloaded.
const UtilityLibrary& Utilities();

// The value of the server key that names the folder of the server databases.
inline constexpr const char* kServerFolderValue = "ServerFolder";

}  // namespace qz::client
