/* The registry of the local machine through the platform's own ANSI registry functions; the same
 * interface as the file-backed store, whose error numbers are already the platform's. */
#include <windows.h>

#include "registry_store.h"

/* Implements the registry interface on HKEY_LOCAL_MACHINE with the ANSI registry calls, passing
   their status codes back unchanged as the store's error numbers. Each registry function opens its
   key, does one operation and closes the handle before returning, so no handle outlives a call.
   Error reports go through a replaceable function pointer that starts as a message box. */
static void ShowMessageBox(const char* caption, const char* text) {
    MessageBoxA(NULL, text, caption, MB_OK);
}

static UtlReportFunction g_report = ShowMessageBox;

UtlReportFunction utl_set_report_function(UtlReportFunction report) {
    UtlReportFunction previous = g_report;
    /* Null brings back the message box, so g_report is never null and utl_report can call it
       without a check. */
    g_report = report ? report : ShowMessageBox;
    return previous;
}

void utl_report(const char* caption, const char* text) {
    g_report(caption, text);
}

int utl_registry_open_key(const char* key_path) {
    HKEY key;
    /* The handle only proves the key can be read, so it is closed at once. */
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return (int)status;
}

int utl_registry_create_key(const char* key_path) {
    HKEY key;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, "", REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, NULL, &key, NULL);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return (int)status;
}

int utl_registry_read_value(const char* key_path, const char* value_name, uint32_t* type,
                            void* data, uint32_t* size) {
    HKEY key;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return (int)status;
    DWORD value_type = 0;
    DWORD value_size = size ? *size : 0;
    status = RegQueryValueExA(key, value_name, NULL, &value_type, data, size ? &value_size : NULL);
    RegCloseKey(key);
    /* Both outputs are written even when the query fails; on ERROR_MORE_DATA value_size holds the
       size the value needs. */
    if (type) *type = value_type;
    if (size) *size = value_size;
    return (int)status;
}

int utl_registry_write_value(const char* key_path, const char* value_name, uint32_t type,
                             const void* data, uint32_t size) {
    HKEY key;
    /* The key is opened, not created, so writing to a key that does not exist returns the open's
       error. */
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS) return (int)status;
    status = RegSetValueExA(key, value_name, 0, type, data, size);
    RegCloseKey(key);
    return (int)status;
}
