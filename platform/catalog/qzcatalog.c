/* The English texts of the platform's status messages, looked up by number. */
#include "qzcatalog.h"

#include <stddef.h>

/* Pairs a message number from the QZ_MSG_ enumeration with its fixed English text. The text points
   at a string literal, so no entry owns anything to free. */
typedef struct CatalogEntry {
    int32_t number;
    const char* text;
} CatalogEntry;

/* The table is not in number order (333 is followed by 335 and then 334), so lookups cannot bisect
   it. Each number should appear once, because a second entry with the same number would never be
   reached. A new message needs an enumerator in the header and a line here; a number with no line
   yields null. */
static const CatalogEntry kCatalog[] = {
    {QZ_MSG_SERVER_UNKNOWN,
     "Cannot establish a network connection to the QZ System server: no server of this name is "
     "known"},
    {QZ_MSG_SERVER_PORT, "The QZ System server does not answer on this TCP port"},
    {QZ_MSG_SERVER_DATABASE, "The QZ System server's database cannot be opened"},
    {QZ_MSG_SERVER_NAME,
     "The server name is not valid: use 1 to 64 letters, digits, dots, hyphens or underscores, "
     "not starting with a dot"},
    {QZ_MSG_SERVER_EXISTS, "A server of this name exists already"},
    {QZ_MSG_ARGUMENT, "A required argument is missing or not valid"},
    {QZ_MSG_PORT, "The TCP port must be a number from 0 to 65535"},
    {QZ_MSG_NAME_TOO_LONG, "The name is longer than 255 characters"},
    {QZ_MSG_ITEM_KIND, "The kind of item is not known"},
    {QZ_MSG_NO_SUCH_FORM, "The form does not exist on the server"},
    {QZ_MSG_NO_SUCH_OBJECT, "The object does not exist on the server"},
    {QZ_MSG_NO_SUCH_CONTAINER, "The container does not exist on the server"},
    {QZ_MSG_NO_SUCH_FILTER, "The filter does not exist on the server"},
    {QZ_MSG_OBJECT_EXISTS, "An object of this name exists already; it was not replaced"},
    {QZ_MSG_TYPE_CONFLICT, "A form of another form type has this name already"},
    {QZ_MSG_TYPE_KEPT, "A form of another form type has this name already; no action was taken"},
    {QZ_MSG_DEF_SYNTAX, "The definition text cannot be read; nothing was imported"},
    {QZ_MSG_DEF_NOT_IN_TEXT, "The object asked for is not in the definition text"},
    {QZ_MSG_DEF_INVALID, "The definition cannot be stored; nothing was imported"},
    {QZ_MSG_DEF_EMPTY, "The text holds no definition and no records"},
    {QZ_MSG_RECORD_SYNTAX, "The record text cannot be read; no record was imported"},
    {QZ_MSG_RECORD_DUPLICATES,
     "Records were rejected because records with their request IDs exist already"},
    {QZ_MSG_RECORD_OPTION,
     "Records need exactly one way of handling duplicate request IDs (2048, 128, 256, 512 or "
     "1024)"},
    {QZ_MSG_RECORD_NO_ID_LEFT,
     "Records were rejected because a new request ID would pass the largest one, "
     "999999999999999"},
    {QZ_MSG_RECORD_NOT_STORED,
     "The record was not stored: another record of the text was refused and nothing was imported"},
    {QZ_MSG_NO_SUCH_RECORD, "No record with this request ID exists on the form"},
    {QZ_MSG_DATA_FILE_CHANGED,
     "The data file is not the one expected (its size or SHA-256 differs); nothing of it was "
     "imported"},
    {QZ_MSG_DATA_FILE_READ, "The data file cannot be read as text; nothing of it was imported"},
    {QZ_MSG_DATA_FILE_WRITE, "The records cannot be written to the file"},
    {QZ_MSG_SQL_FAILED, "The SQL statement failed"},
    {QZ_MSG_SQL_WRITE, "Only statements that read data are accepted"},
    {QZ_MSG_SQL_TOO_LONG, "The SQL statement is longer than 49,999 characters"},
    {QZ_MSG_SQL_SEVERAL, "Only one SQL statement is accepted per call"},
    {QZ_MSG_DATABASE, "The server's database reported an error; nothing was changed"},
    {QZ_MSG_SQL_TIME_LIMIT, "The SQL statement ran longer than its time limit and was stopped"},
    {QZ_MSG_LOGIN_FAILED, "Authentication failed: the user name or the password is not valid"},
    {QZ_MSG_LOGIN_EXISTS, "A user of this name exists already"},
    {QZ_MSG_PASSWORD, "The password must have 1 to 30 characters and no blank at its start or end"},
    {QZ_MSG_USER_NAME,
     "The user name must have 1 to 30 characters, no control character and no blank at its "
     "start or end"},
    {QZ_MSG_INTERNAL, "The server met an internal error; nothing was changed"},
};

/* Scans the table from the start and returns the text of the first entry whose number equals the
   argument. With about forty entries a linear scan is cheap. The returned pointer is to a string
   literal that the caller must neither free nor change. */
const char* qzcatalog_text(int32_t number) {
    /* The element count comes from the array's size, so the loop bound follows the table when
       entries are added or removed. */
    for (size_t i = 0; i < sizeof kCatalog / sizeof kCatalog[0]; ++i) {
        if (kCatalog[i].number == number) return kCatalog[i].text;
    }
    /* Any number not in the table, such as 0 or a negative value, gives null, so callers need
       their own fallback text. */
    return NULL;
}
