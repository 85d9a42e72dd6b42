/* The client API of the workflow platform: the records and operations through which both programs
 * reach a server. The client library qzapi60.dll implements it; this header is its C ABI. */
#ifndef QZ_SHARED_QZAPI_H
#define QZ_SHARED_QZAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QZAPI_BUILDING)
#define QZAPI_EXPORT __attribute__((visibility("default")))
#else
#define QZAPI_EXPORT
#endif

/* Field sizes, terminator included. */
enum {
    API_MAX_NAME = 256,    /* object names: at most 255 characters */
    API_MAX_SERVER = 65,   /* server names: at most 64 characters, always terminated */
    API_MAX_ACCESS = 31,   /* user names and passwords: at most 30 characters */
    API_MAX_LANGUAGE = 65, /* language tag; the programs leave it empty */
    API_MAX_SQL = 50000    /* a query statement holds at most 49,999 characters */
};

/* Item kinds of an export or import. */
enum {
    API_ITEM_FORM = 1,
    API_ITEM_FILTER = 5,
    API_ITEM_ACTIVE_LINK = 6,
    API_ITEM_MENU = 8,
    API_ITEM_ESCALATION = 9,
    API_ITEM_CONTAINER = 12, /* a container or packing list */
    API_ITEM_APPLICATION = 16,
    API_ITEM_RECORDS = 30, /* the records of one form */
    API_ITEM_MAPPING = 31  /* extension: a distributed mapping, for export and ApiDeleteObject */
};

/* Reference types inside a container. */
enum {
    API_REF_FORM = 2,
    API_REF_FILTER = 3,
    API_REF_ESCALATION = 4,
    API_REF_ACTIVE_LINK = 5,
    API_REF_CONTAINER = 6,
    API_REF_MENU = 7
};

/* Types of a query value. */
enum { API_VALUE_NULL = 0, API_VALUE_INTEGER = 2, API_VALUE_CHAR = 4, API_VALUE_ULONG = 40 };

/* Types of a status entry. */
enum {
    API_MESSAGE_OK = 0,
    API_MESSAGE_WARNING = 1,
    API_MESSAGE_ERROR = 2,
    API_MESSAGE_FATAL = 3,
    API_MESSAGE_BAD_STATUS = 4
};

/* Import options, summed. Definitions: */
enum {
    API_IMPORT_REPLACE = 1,                /* replace existing objects */
    API_IMPORT_CONFLICT_ERROR = 16,        /* "Display Conflict Error" */
    API_IMPORT_CONFLICT_NO_ACTION = 48,    /* "Take No Action" */
    API_IMPORT_CONFLICT_REPLACE_TYPE = 32, /* "Replace With New Type" */
    API_IMPORT_KEEP_SERVER_FIELDS = 64     /* keep fields that exist only on the server */
};
/* Records (item kind 30): exactly one of these, for duplicate handling 1 to 5. */
enum {
    API_IMPORT_DUP_NEW_ID_ALL = 2048, /* 1: a new request ID for every record */
    API_IMPORT_DUP_REJECT = 128,      /* 2: reject records whose ID exists */
    API_IMPORT_DUP_NEW_ID = 256,      /* 3: a new ID for duplicates only */
    API_IMPORT_DUP_REPLACE = 512,     /* 4: replace the old record whole */
    API_IMPORT_DUP_MERGE = 1024       /* 5: update the old record with the new values */
};

/* The connection record handed to every call. */
typedef struct ApiControl {
    uint32_t cacheId; /* set to 0 */
    char user[API_MAX_ACCESS];
    char password[API_MAX_ACCESS];
    char language[API_MAX_LANGUAGE];
    char server[API_MAX_SERVER];
    /* Set by ApiSetServerPort: the port later calls use; 0 is the server's default. */
    int32_t port;
} ApiControl;

typedef struct ApiStatusEntry {
    uint32_t messageType; /* API_MESSAGE_* */
    int32_t messageNum;
    char* messageText;  /* never null in a filled entry */
    char* appendedText; /* may be null */
} ApiStatusEntry;

/* Filled by every call; released with ApiFreeStatusList. */
typedef struct ApiStatusList {
    uint32_t numItems;
    ApiStatusEntry* statusList;
} ApiStatusList;

typedef struct ApiExportItem {
    uint32_t itemType; /* API_ITEM_* */
    char itemName[API_MAX_NAME];
    uint32_t reserved1; /* 0 */
    uint32_t reserved2; /* 0 */
} ApiExportItem;

/* Owned by the caller. */
typedef struct ApiExportItemList {
    uint32_t numItems;
    ApiExportItem* exportItem;
} ApiExportItemList;

typedef struct ApiReference {
    uint32_t referenceType; /* API_REF_* */
    char objectName[API_MAX_NAME];
    int32_t objectId; /* a form reference's form id; 0 otherwise */
} ApiReference;

/* Filled by ApiGetContainer; released with ApiFreeReferenceList. */
typedef struct ApiReferenceList {
    uint32_t numItems;
    ApiReference* referenceList;
} ApiReferenceList;

/* The reference types asked of ApiGetContainer; owned by the caller. */
typedef struct ApiReferenceTypeList {
    uint32_t numItems;
    int32_t* refType;
} ApiReferenceTypeList;

typedef struct ApiValue {
    uint32_t dataType; /* API_VALUE_* */
    union {
        int32_t intVal;
        uint32_t ulongVal;
        char* charVal;
    } u;
} ApiValue;

typedef struct ApiValueList {
    uint32_t numItems;
    ApiValue* valueList;
} ApiValueList;

/* Filled by ApiQuerySql; released with ApiFreeQueryResult. */
typedef struct ApiQueryResult {
    uint32_t numItems;
    ApiValueList* valueListList;
} ApiQueryResult;

/* Every operation but the releases takes the control record first and the status list last, and
 * fills the status list anew (the previous entries are released first). Results: 0 success,
 * 1 warning, 2 error, 3 fatal, as the worst entry of the status list. */

/* Prepares the library for this control record. A result of 2 or more is failure. */
QZAPI_EXPORT int32_t ApiInitialize(ApiControl* control, ApiStatusList* status);

/* Later calls with this control use the given port. rpcProgram is 0. A status entry is failure. */
QZAPI_EXPORT int32_t ApiSetServerPort(ApiControl* control, const char* server, int32_t port,
                                      int32_t rpcProgram, ApiStatusList* status);

/* Runs one read-only SQL statement. maxRetrieve 0 means no limit; numMatches may be null.
 * Columns in select-list order; zero rows on any failure. */
QZAPI_EXPORT int32_t ApiQuerySql(ApiControl* control, const char* sql, uint32_t maxRetrieve,
                                 ApiQueryResult* result, uint32_t* numMatches,
                                 ApiStatusList* status);

/* Reads a container's references of the asked types, in container order. Every other pointer is
 * an output not asked for and may be null. Zero entries on failure. */
QZAPI_EXPORT int32_t ApiGetContainer(ApiControl* control, const char* name,
                                     const ApiReferenceTypeList* refTypes, void* unused1,
                                     void* unused2, void* unused3, void* unused4, void* unused5,
                                     void* unused6, ApiReferenceList* references, void* unused7,
                                     void* unused8, void* unused9, void* unused10, void* unused11,
                                     void* unused12, ApiStatusList* status);

/* Writes the definitions of every item (or, for API_ITEM_RECORDS, the form's records) as text,
 * allocated by the library into *text and released with ApiFreeText. */
QZAPI_EXPORT int32_t ApiExportDefinitions(ApiControl* control, const ApiExportItemList* items,
                                          const char* displayTag, uint32_t vuiType, void* lockInfo,
                                          char** text, ApiStatusList* status);

/* Reads definitions (or records) from text. items null means every object of the text.
 * options: the API_IMPORT_* words, summed. A status entry of type 2 or more is failure. */
QZAPI_EXPORT int32_t ApiImportDefinitions(ApiControl* control, const ApiExportItemList* items,
                                          const char* text, uint32_t options,
                                          ApiStatusList* status);

/* Changes a filter's enable flag (0 or 1) and nothing else. */
QZAPI_EXPORT int32_t ApiSetFilter(ApiControl* control, const char* name, void* unused1,
                                  void* unused2, void* unused3, void* unused4,
                                  const uint32_t* enable, void* unused5, void* unused6,
                                  void* unused7, void* unused8, void* unused9, void* unused10,
                                  void* unused11, ApiStatusList* status);

/* ---- Extensions of this platform, beside the contract's calls ----
 * They follow the same rules: control record first, status list last, one transaction per call,
 * the login checked as for an import. */

/* Request IDs as the records text writes them (1 to 15 digits); owned by the caller. */
typedef struct ApiRequestIdList {
    uint32_t numItems;
    const char* const* requestId;
} ApiRequestIdList;

/* A record line that an import did not store. */
typedef struct ApiRejectedRecord {
    uint32_t line;      /* line of the imported text that holds the record, from 1 */
    int32_t messageNum; /* catalog number of the reason */
    char* reason;       /* never null */
} ApiRejectedRecord;

/* Filled by ApiImportDefinitionsReport; released with ApiFreeRejectedRecordList. */
typedef struct ApiRejectedRecordList {
    uint32_t numItems;
    ApiRejectedRecord* rejectedList;
} ApiRejectedRecordList;

/* As ApiImportDefinitions, and fills rejected (lines in text order) with every record line that
 * was not stored: under API_IMPORT_DUP_REJECT the records whose ID exists, and when the import
 * stored nothing, every record line of the text. Empty after a clean import. */
QZAPI_EXPORT int32_t ApiImportDefinitionsReport(ApiControl* control, const ApiExportItemList* items,
                                                const char* text, uint32_t options,
                                                ApiRejectedRecordList* rejected,
                                                ApiStatusList* status);

/* Imports the records of a data file (records text, as ApiExportDefinitions writes for
 * API_ITEM_RECORDS) that the caller has opened: fd is a regular file, read from its start with
 * pread in pieces and never held whole, so that a file of any size takes little memory. The
 * records go into form (at most 255 bytes) or, when form is null, into the form each records
 * object names; options are the API_IMPORT_DUP_* word. Results, status entries and rejected lines
 * are those of ApiImportDefinitionsReport on the same text with the item API_ITEM_RECORDS and form
 * (or no item list when form is null); the file may hold records objects only.
 * expectedSize (API_SIZE_UNCHECKED: none) and expectedSha256Hex (64 hex digits; null: none) are
 * what the file must be: the bytes read are hashed while the records are stored, and a file that
 * differs, or that changes while it is read, stores nothing (an ERROR entry
 * API_MSG_DATA_FILE_CHANGED, no rejected line). A file that cannot be read, or that holds a NUL
 * byte, gives an ERROR entry API_MSG_DATA_FILE_UNREADABLE. Their appended texts complete "the
 * file ...". */
#define API_SIZE_UNCHECKED UINT64_MAX
enum { API_MSG_DATA_FILE_CHANGED = 336, API_MSG_DATA_FILE_UNREADABLE = 337 };
QZAPI_EXPORT int32_t ApiImportDataFile(ApiControl* control, const char* form, int fd,
                                       uint64_t expectedSize, const char* expectedSha256Hex,
                                       uint32_t options, ApiRejectedRecordList* rejected,
                                       ApiStatusList* status);

/* Writes the records of a regular form, the text ApiExportDefinitions gives for API_ITEM_RECORDS,
 * to the descriptor fd (a file or pipe the caller opened for writing) a megabyte at a time, never
 * holding the whole text: one read transaction, one consistent picture. With API_EXPORT_CRLF in
 * flags every line ends in CR LF, as a setup's data files do. A write that fails gives an ERROR
 * entry (338) and leaves what was written; the caller removes the file. */
enum { API_EXPORT_CRLF = 1 };
QZAPI_EXPORT int32_t ApiExportRecordsToFile(ApiControl* control, const char* form, int fd,
                                            uint32_t flags, ApiStatusList* status);

/* Deletes one object: itemType API_ITEM_FORM (with its records), API_ITEM_FILTER,
 * API_ITEM_ACTIVE_LINK, API_ITEM_MENU, API_ITEM_ESCALATION, API_ITEM_CONTAINER,
 * API_ITEM_APPLICATION (also its line in "QZ System Application State") or API_ITEM_MAPPING.
 * An object that does not exist gives an ERROR entry. */
QZAPI_EXPORT int32_t ApiDeleteObject(ApiControl* control, uint32_t itemType, const char* name,
                                     ApiStatusList* status);

/* Deletes every object of the list as ApiDeleteObject deletes each, in one transaction: all of
 * them, or none when one is missing or cannot be deleted (its ERROR entry names it). An
 * extension: many objects for the cost of one call and one commit. */
QZAPI_EXPORT int32_t ApiDeleteObjects(ApiControl* control, const ApiExportItemList* items,
                                      ApiStatusList* status);

/* Deletes records of a regular form by request ID. IDs that the form does not hold give one
 * WARNING entry that counts them; the others are deleted. */
QZAPI_EXPORT int32_t ApiDeleteRecords(ApiControl* control, const char* form,
                                      const ApiRequestIdList* requestIds, ApiStatusList* status);

QZAPI_EXPORT void ApiFreeRejectedRecordList(ApiRejectedRecordList* rejected);

/* Sets *administrator to 1 when the login may change definitions and filters (import objects
 * other than records, ApiSetFilter, ApiDeleteObject, the install lease, journals and history),
 * else 0; records may be imported and deleted by every user. On a failed login *administrator is
 * 0 and the status list says why. */
QZAPI_EXPORT int32_t ApiGetLoginRights(ApiControl* control, int32_t* administrator,
                                       ApiStatusList* status);

/* How far a long call is: records done of total, total 0 when it is not known. */
typedef void (*ApiProgressFunc)(void* context, uint64_t done, uint64_t total);

/* Later record imports (ApiImportDefinitions, ApiImportDefinitionsReport) and record exports
 * (ApiExportDefinitions of API_ITEM_RECORDS) with this control record call func(context, done,
 * total): once with done 0 before the first record when the count is known, then every 4,096
 * records, and once at the end with done == total (every record of the text, stored or
 * rejected; every record exported). A call with no records block or item reports nothing. A
 * null func turns the reports off.
 * The setting belongs to the record's address: a copy of the record has none, and the function
 * should be turned off before the record is released or its room reused.
 * func runs on the caller's thread inside the call: every report but the last inside its
 * transaction, the last after an import's commit. It may pump window messages, but must not
 * throw and must not call this API with the same control record; a call with another that
 * writes to the same server waits for this one to end. */
QZAPI_EXPORT int32_t ApiSetProgress(ApiControl* control, ApiProgressFunc func, void* context,
                                    ApiStatusList* status);

/* ---- What a server keeps for the installers that change it ----
 * Every machine and every name that reaches one server sees the same. The tables behind them
 * (qzidentity, qzlease, qzjournal, qzhistory) may be read with ApiQuerySql. */

enum { API_MAX_SERVER_ID = 33, API_MAX_LEASE_TOKEN = 33, API_MAX_LEASE_HOST = 256 };

/* The server's own identity: 32 lower-case hex digits, made with the server (or by the first
 * call that asks, for a server made before), never changed. */
QZAPI_EXPORT int32_t ApiGetServerId(ApiControl* control, char serverId[API_MAX_SERVER_ID],
                                    ApiStatusList* status);

/* Who holds the server's one install lease. Times are seconds since 1970: started by the
 * holder's clock, renewed, expires and serverTime (the time of the call) by the server's. */
typedef struct ApiLease {
    char token[API_MAX_LEASE_TOKEN]; /* chosen by the taker: 32 lower-case hex digits */
    char user[API_MAX_ACCESS];       /* the taker's login; set by the server */
    char host[API_MAX_LEASE_HOST];
    char operation[16]; /* what the holder runs: "install", "recover", "rollback" */
    int64_t process;
    int64_t started;
    int64_t renewed;
    int64_t expires;
    int64_t serverTime;
} ApiLease;

/* Takes the lease for `seconds` when it is free, held under taker->token (a renewal, which keeps
 * what the taker said when it took it) or held under replaceToken (non-null: a lease the caller
 * found stale). *taken is 1 then and taker is filled as stored. Otherwise *taken is 0, holder
 * says who holds it, and nothing changes. holder may be null. */
QZAPI_EXPORT int32_t ApiTakeLease(ApiControl* control, ApiLease* taker, uint32_t seconds,
                                  const char* replaceToken, int32_t* taken, ApiLease* holder,
                                  ApiStatusList* status);

/* Gives the lease up when it is held under token; otherwise changes nothing. */
QZAPI_EXPORT int32_t ApiReleaseLease(ApiControl* control, const char* token, ApiStatusList* status);

/* Keeps the text of one install journal under its name (1 to 255 bytes); an empty or null text
 * removes it. */
QZAPI_EXPORT int32_t ApiWriteInstallJournal(ApiControl* control, const char* name, const char* text,
                                            ApiStatusList* status);

/* One line of the install history; every text non-null (empty for none). */
typedef struct ApiHistoryEntry {
    int64_t entryId;       /* 0: a new line, filled with its number; else the line to rewrite */
    const char* operation; /* "install", "recover", "rollback" */
    const char* setupTitle;
    const char* container;
    const char* setupDigest;
    const char* setupFolder;
    const char* signer;
    const char* host;
    const char* outcome; /* empty while the run lasts */
    const char* backupFolder;
    const char* rejectedFolder;
    int64_t started; /* seconds since 1970 */
    int64_t ended;   /* 0 while the run lasts */
    int64_t objects;
    int64_t records;
} ApiHistoryEntry;

/* Adds the line (entryId 0) or rewrites line entryId; the user is the login's. */
QZAPI_EXPORT int32_t ApiWriteHistoryEntry(ApiControl* control, ApiHistoryEntry* entry,
                                          ApiStatusList* status);

/* Releases the entries of a status list and leaves it empty. freeStruct is 0. */
QZAPI_EXPORT void ApiFreeStatusList(ApiStatusList* status, int32_t freeStruct);

/* Releases what the library allocated into these records and leaves them empty. */
QZAPI_EXPORT void ApiFreeQueryResult(ApiQueryResult* result);
QZAPI_EXPORT void ApiFreeReferenceList(ApiReferenceList* references);
QZAPI_EXPORT void ApiFreeText(char* text);

#ifdef __cplusplus
}
#endif

#endif
