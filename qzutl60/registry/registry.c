/* The registry functions of the client runtime: values below the server key and below a
 * product's CurrentVersion key. */
#include <stdio.h>
#include <string.h>

#include "qzutl60.h"
#include "registry_store.h"

/* Server functions add their sub-key to this path after a backslash; the registry store splits
   every key path at backslashes. */
#define SERVER_KEY "Software\\Mendara\\QZServer"
#define PRODUCT_KEY_PREFIX "SOFTWARE\\Mendara\\"
#define PRODUCT_KEY_SUFFIX "\\CurrentVersion"
/* Product key paths longer than this many characters are refused before the store is asked, even
   when they would fit the store's own limits. */
#define MAX_KEY_PATH 255
/* regreadstring takes values of at most this many bytes; for a longer value the store answers
   kRegistryMoreData and the call returns 0. */
#define STRING_BUFFER_SIZE 512

/* Where a product-key error happened; the numbers are part of the report text. */
enum {
    kLineOpenKey = 369,
    kLineReadValue = 414,
    kLineWriteValue = 456,
};

/* The server key, or that path, a backslash and the sub-key; kRegistryPathTooLong when it does not
 * fit into the buffer. */
static int ServerKeyPath(const char* sub_key, char* path, size_t size) {
    /* A NULL or empty sub-key names the server key itself; "Settings" gives the server key, a
       backslash and "Settings". */
    int length = sub_key && *sub_key ? snprintf(path, size, "%s\\%s", SERVER_KEY, sub_key)
                                     : snprintf(path, size, "%s", SERVER_KEY);
    /* snprintf returns the length it wanted, so a result equal to or above the buffer size means
       the path was cut short. */
    return length < 0 || (size_t)length >= size ? kRegistryPathTooLong : kRegistryOk;
}

static int ProductKeyPath(const char* product, char* path, size_t size) {
    /* A NULL product still gives a path: the prefix followed directly by the suffix. */
    int length = snprintf(path, size, "%s%s%s", PRODUCT_KEY_PREFIX, product ? product : "",
                          PRODUCT_KEY_SUFFIX);
    return length < 0 || (size_t)length > MAX_KEY_PATH || (size_t)length >= size
               ? kRegistryPathTooLong
               : kRegistryOk;
}

/* Tells the user about a product-key error; "not found" is not reported. */
static void ReportError(int error, const char* kind, const char* name, int line) {
    /* Any other status, kRegistryMoreData and kRegistryPathTooLong included, goes to the report
       function set with utl_set_report_function. */
    if (error == kRegistryNotFound) return;
    char text[1024];
    if (error == kRegistryAccessDenied) {
        snprintf(text, sizeof text, "Error: unable to open %s: access denied.", kind);
    } else {
        snprintf(text, sizeof text, "Error: Unable to open %s %s, RegOpenKey = %d, Line = %d", kind,
                 name ? name : "", error, line);
    }
    utl_report("Error", text);
}

int regreadstring(const char* sub_key, const char* value_name, char* destination) {
    if (!destination) return 0;
    /* It is emptied first, so every failure path leaves an empty string. */
    destination[0] = '\0';
    char key[1024];
    if (ServerKeyPath(sub_key, key, sizeof key) != kRegistryOk) return 0;
    char buffer[STRING_BUFFER_SIZE];
    uint32_t type = 0;
    uint32_t size = sizeof buffer;
    if (utl_registry_read_value(key, value_name, &type, buffer, &size) != kRegistryOk) return 0;
    /* A value of any other type counts as a failure even though it was read. */
    if (type != kRegistryString) return 0;
    /* A string stored without its terminator still gets one, when there is room for it. */
    if (size == sizeof buffer && !memchr(buffer, '\0', size)) return 0;
    /* Values written by regwritestring carry their terminator, so strlen below stops there, and a
       value with an embedded NUL is cut at it. Example: a stored "abc" of size 3 gets buffer[3] =
       '\0'. */
    if (size < sizeof buffer) buffer[size] = '\0';
    memcpy(destination, buffer, strlen(buffer) + 1);
    return 1;
}

int regreadmultistring(const char* sub_key, const char* value_name, char* buffer,
                       uint32_t* length) {
    if (!length) return 0;
    char key[1024];
    if (ServerKeyPath(sub_key, key, sizeof key) != kRegistryOk) return 0;
    uint32_t type = 0;
    uint32_t size = 0;
    /* This first read passes no buffer, so the store reports only the type and the needed size,
       with kRegistryMoreData when that size is above 0. */
    int status = utl_registry_read_value(key, value_name, &type, NULL, &size);
    if (status != kRegistryOk && status != kRegistryMoreData) return 0;
    if (type != kRegistryMultiString) return 0;
    /* Callers learn the needed size here: when *length is 0 or too small, or there is no buffer,
       *length is set and 0 returned, and a second call with a large enough buffer reads the data. */
    if (*length == 0 || *length < size || !buffer) {
        *length = size;
        return 0;
    }
    /* The caller's whole capacity is offered, and *length is then narrowed to the bytes actually
       stored. */
    size = *length;
    if (utl_registry_read_value(key, value_name, &type, buffer, &size) != kRegistryOk) return 0;
    *length = size;
    return type == kRegistryMultiString;
}

int regwritestring(const char* sub_key, const char* value_name, const char* text) {
    if (!text) return 0;
    char key[1024];
    /* The store does not create missing keys, so writing below a sub-key that regcreatekey has not
       made fails with kRegistryNotFound. */
    if (ServerKeyPath(sub_key, key, sizeof key) != kRegistryOk) return 0;
    /* The terminator is stored as part of the value. */
    size_t size = strlen(text) + 1;
    if (size > UINT32_MAX) return 0;
    return utl_registry_write_value(key, value_name, kRegistryString, text, (uint32_t)size) ==
           kRegistryOk;
}

int regcreatekey(const char* sub_key) {
    char key[1024];
    if (ServerKeyPath(sub_key, key, sizeof key) != kRegistryOk) return 0;
    /* Creates the server key and every missing key down to the sub-key. */
    return utl_registry_create_key(key) == kRegistryOk;
}

int regreadproductvalue(const char* product, const char* value_name, char* buffer,
                        uint32_t buffer_size) {
    char key[MAX_KEY_PATH + 1];
    int status = ProductKeyPath(product, key, sizeof key);
    /* Reading only opens the key; unlike the write below, it never creates it. */
    if (status == kRegistryOk) status = utl_registry_open_key(key);
    if (status != kRegistryOk) {
        ReportError(status, "key", key, kLineOpenKey);
        return 0;
    }
    /* The value's type is not checked. With no buffer the capacity is 0, so a value holding any
       bytes answers kRegistryMoreData and is reported as an error. */
    uint32_t size = buffer ? buffer_size : 0;
    status = utl_registry_read_value(key, value_name, NULL, buffer, &size);
    if (status != kRegistryOk) {
        ReportError(status, "value", value_name, kLineReadValue);
        return 0;
    }
    /* The size the store reports back is not passed on to the caller. */
    return 1;
}

int regwriteproductvalue(const char* product, const char* value_name, const char* text) {
    char key[MAX_KEY_PATH + 1];
    int status = ProductKeyPath(product, key, sizeof key);
    /* Writing creates the product key and its parents first. */
    if (status == kRegistryOk) status = utl_registry_create_key(key);
    if (status != kRegistryOk) {
        ReportError(status, "key", key, kLineOpenKey);
        return 0;
    }
    size_t size = text ? strlen(text) + 1 : 0;
    /* A NULL text is turned into kRegistryInvalidArgument so that it is reported like a failed
       write. */
    status = !text || size > UINT32_MAX
                 ? kRegistryInvalidArgument
                 : utl_registry_write_value(key, value_name, kRegistryString, text, (uint32_t)size);
    if (status != kRegistryOk) {
        ReportError(status, "value", value_name, kLineWriteValue);
        return 0;
    }
    return 1;
}
