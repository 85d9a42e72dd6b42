/* The English message catalog qzcatalog_eng.dll: the number and text of every status message that
 * the platform's server engine reports. Plain C interface. */
#ifndef QZ_PLATFORM_QZCATALOG_H
#define QZ_PLATFORM_QZCATALOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QZCATALOG_BUILDING)
#define QZCATALOG_EXPORT __attribute__((visibility("default")))
#else
#define QZCATALOG_EXPORT
#endif

/* The numbers of the catalog's messages. */
enum {
    QZ_MSG_SERVER_UNKNOWN = 90,  /* no server of this name */
    QZ_MSG_SERVER_PORT = 91,     /* the server is not on this port */
    QZ_MSG_SERVER_DATABASE = 92, /* the server's database cannot be opened */
    QZ_MSG_SERVER_NAME = 93,     /* not a valid server name */
    QZ_MSG_SERVER_EXISTS = 94,   /* creating a server that exists */
    QZ_MSG_ARGUMENT = 100,       /* a required argument is missing or not valid */
    QZ_MSG_PORT = 101,           /* port out of range */
    QZ_MSG_NAME_TOO_LONG = 102,  /* an object name over 255 characters */
    QZ_MSG_ITEM_KIND = 103,      /* unknown item kind */
    QZ_MSG_NO_SUCH_FORM = 303,
    QZ_MSG_NO_SUCH_OBJECT = 304,
    QZ_MSG_NO_SUCH_CONTAINER = 305,
    QZ_MSG_NO_SUCH_FILTER = 306,
    QZ_MSG_OBJECT_EXISTS = 310,   /* import without replacing met an existing object */
    QZ_MSG_TYPE_CONFLICT = 311,   /* a form of another type has the name */
    QZ_MSG_TYPE_KEPT = 312,       /* the same, with "Take No Action" (warning) */
    QZ_MSG_DEF_SYNTAX = 320,      /* definition text that does not parse */
    QZ_MSG_DEF_NOT_IN_TEXT = 321, /* an asked-for object is missing from the text */
    QZ_MSG_DEF_INVALID = 322,     /* a definition that parses but cannot be stored */
    QZ_MSG_DEF_EMPTY = 323,       /* a text with no object at all */
    QZ_MSG_RECORD_SYNTAX = 330,
    QZ_MSG_RECORD_DUPLICATES = 331,
    QZ_MSG_RECORD_OPTION = 332,
    QZ_MSG_RECORD_NO_ID_LEFT = 333, /* a new request ID would pass 999999999999999 */
    QZ_MSG_RECORD_NOT_STORED = 335, /* a record of an import that stored nothing */
    QZ_MSG_NO_SUCH_RECORD = 334,    /* deleting a request ID the form does not hold */
    QZ_MSG_DATA_FILE_CHANGED = 336, /* as API_MSG_DATA_FILE_CHANGED */
    QZ_MSG_DATA_FILE_READ = 337,    /* as API_MSG_DATA_FILE_UNREADABLE */
    QZ_MSG_DATA_FILE_WRITE = 338,   /* an export could not write its file */
    QZ_MSG_SQL_FAILED = 552,
    QZ_MSG_SQL_WRITE = 553,
    QZ_MSG_SQL_TOO_LONG = 554,
    QZ_MSG_SQL_SEVERAL = 555,
    QZ_MSG_DATABASE = 556,
    QZ_MSG_SQL_TIME_LIMIT = 557, /* a statement ran past its time limit */
    QZ_MSG_LOGIN_FAILED = 623,
    QZ_MSG_LOGIN_EXISTS = 624,
    QZ_MSG_PASSWORD = 625,
    QZ_MSG_USER_NAME = 626,
    QZ_MSG_INTERNAL = 999
};

/* The text of message `number`, or null when the catalog holds no such message. The text is static
 * and lives as long as the library is loaded. */
QZCATALOG_EXPORT const char* qzcatalog_text(int32_t number);

#ifdef __cplusplus
}
#endif

#endif
