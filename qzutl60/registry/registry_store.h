/* The file-backed registry of the local machine: keys are folders, each key's values one file. */
#ifndef QZUTL60_REGISTRY_STORE_H
#define QZUTL60_REGISTRY_STORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value types, numbered as the platform's registry numbers them. */
enum {
    kRegistryString = 1,      /* REG_SZ */
    kRegistryBinary = 3,      /* REG_BINARY */
    kRegistryNumber = 4,      /* REG_DWORD */
    kRegistryMultiString = 7, /* REG_MULTI_SZ */
};

/* Error numbers, as the platform's registry functions return them. */
enum {
    kRegistryOk = 0,
    kRegistryNotFound = 2,
    kRegistryAccessDenied = 5,
    kRegistryNoMemory = 8,
    kRegistryInvalidArgument = 87,
    kRegistryDiskFull = 112,
    kRegistryBadKeyName = 161,
    kRegistryPathTooLong = 206,
    kRegistryMoreData = 234,
    kRegistryCorrupt = 1015,
    kRegistryIoFailed = 1016,
};

/* The folder of the local-machine hive: $QZ_REGISTRY_DIR when set and non-empty, else
 * UTL_REGISTRY_DEFAULT_DIR. Read on every call, so tests and tools can point it elsewhere. */
#define UTL_REGISTRY_DEFAULT_DIR "/var/lib/qz/registry"
const char* utl_registry_folder(void);

/* Opens the key for reading: kRegistryOk when it exists and may be read. */
int utl_registry_open_key(const char* key_path);

/* Creates the key and every key above it (an existing key is opened). */
int utl_registry_create_key(const char* key_path);

/* Reads a value. *size is the capacity of data on entry (data may be null with 0) and the value's
 * size on return; kRegistryMoreData when it does not fit (nothing copied). */
int utl_registry_read_value(const char* key_path, const char* value_name, uint32_t* type,
                            void* data, uint32_t* size);

/* Writes (adds or replaces) a value of an existing key; the key's value file is replaced
 * atomically, and writers of one key are serialised. */
int utl_registry_write_value(const char* key_path, const char* value_name, uint32_t type,
                             const void* data, uint32_t size);

/* The product-key functions' error reports go through one function; the default writes the text
 * and a line feed to standard error. Setting null restores the default; the previous one is
 * returned. */
typedef void (*UtlReportFunction)(const char* caption, const char* text);
UtlReportFunction utl_set_report_function(UtlReportFunction report);
void utl_report(const char* caption, const char* text);

#ifdef __cplusplus
}
#endif

#endif
