/* Process and thread wrappers for the library's callers: critical sections, thread-local slots,
 * host lookup and time, forwarded to POSIX. */
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "frame_internal.h"
#include "qzutl60.h"

/* The union's opaque bytes are reinterpreted as a pthread mutex by mutex_of, so a build where the
   mutex outgrows 64 bytes or needs stricter alignment fails here instead of overrunning the
   caller's memory. */
_Static_assert(sizeof(pthread_mutex_t) <= sizeof(utlcriticalsection),
               "a critical section must hold a mutex");
_Static_assert(_Alignof(pthread_mutex_t) <= _Alignof(utlcriticalsection),
               "a critical section must be aligned for a mutex");
/* Keys are handed to callers as unsigned int and cast back to pthread_key_t on every call, which
   only round-trips when the key type is no wider. */
_Static_assert(sizeof(pthread_key_t) <= sizeof(unsigned int), "slot indexes are 32-bit");

/* The mutex lives inside the caller's utlcriticalsection, so the caller owns its storage and
   lifetime; the assertions above guarantee it fits. */
static pthread_mutex_t* mutex_of(utlcriticalsection* section) {
    return (pthread_mutex_t*)(void*)section->opaque;
}

void critsecinit(utlcriticalsection* section) {
    if (!section) return;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    /* A recursive mutex lets a thread that already holds the section lock it again; it must unlock
       once per lock before another thread can enter. */
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex_of(section), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void critsecenter(utlcriticalsection* section) {
    if (section) pthread_mutex_lock(mutex_of(section));
}

void critsecleave(utlcriticalsection* section) {
    if (section) pthread_mutex_unlock(mutex_of(section));
}

void critsecdelete(utlcriticalsection* section) {
    if (section) pthread_mutex_destroy(mutex_of(section));
}

unsigned int tlskeycreate(unsigned int* index) {
    pthread_key_t key;
    unsigned int result = UTL_TLS_OUT_OF_INDEXES;
    /* The key gets no destructor, so values stored through tlskeyset are never freed at thread
       exit; the caller owns them. On failure the invalid index is reported. */
    if (pthread_key_create(&key, NULL) == 0) result = (unsigned int)key;
    if (index) *index = result;
    return result;
}

void* tlskeyget(unsigned int index) {
    if (index == UTL_TLS_OUT_OF_INDEXES) return NULL;
    return pthread_getspecific((pthread_key_t)index);
}

unsigned char tlskeyset(unsigned int index, void* value) {
    if (index == UTL_TLS_OUT_OF_INDEXES) return 0;
    /* pthread_setspecific returns 0 on success, which becomes the 1/0 result the header promises. */
    return pthread_setspecific((pthread_key_t)index, value) == 0;
}

unsigned char tlskeydelete(unsigned int index) {
    if (index == UTL_TLS_OUT_OF_INDEXES) return 0;
    return pthread_key_delete((pthread_key_t)index) == 0;
}

/* ---- host lookup ------------------------------------------------------------------------------
 * The platform's lookup hands out a host entry in per-thread storage; here each thread gets a
 * block of its own on first use, grown when a lookup needs more room, freed at thread exit. */

typedef struct HostStorage {
    /* gethostbyname_r and gethostbyaddr_r fill this entry; its strings and arrays point into
       buffer. */
    struct hostent entry;
    /* Only hostbyaddr returns this per-thread record; hostbynamecopy copies into the caller's
       record instead. */
    utlhostrecord record;
    /* Starts at 1024 bytes and is doubled by grow, up to 1 MiB. */
    size_t size;
    char* buffer;
} HostStorage;

/* Created once per process by create_host_key; g_host_key_ready says whether that worked and is
   checked before every use of the key. */
static pthread_key_t g_host_key;
static pthread_once_t g_host_key_once = PTHREAD_ONCE_INIT;
static int g_host_key_ready;

/* Registered as the key's destructor, so a thread's block is freed when that thread exits with a
   non-null value. */
static void free_host_storage(void* block) {
    HostStorage* storage = block;
    if (!storage) return;
    free(storage->buffer);
    free(storage);
}

static void create_host_key(void) {
    g_host_key_ready = pthread_key_create(&g_host_key, free_host_storage) == 0;
}

static HostStorage* host_storage(void) {
    pthread_once(&g_host_key_once, create_host_key);
    if (!g_host_key_ready) return NULL;
    HostStorage* storage = pthread_getspecific(g_host_key);
    if (storage) return storage;
    storage = calloc(1, sizeof *storage);
    if (!storage) return NULL;
    storage->size = 1024;
    storage->buffer = malloc(storage->size);
    /* If the block cannot be attached to the thread it would be unreachable, so it is freed and
       the lookup fails. */
    if (!storage->buffer || pthread_setspecific(g_host_key, storage) != 0) {
        free_host_storage(storage);
        return NULL;
    }
    return storage;
}

void utl_host_storage_release(void) {
    if (!g_host_key_ready) return;
    HostStorage* storage = pthread_getspecific(g_host_key);
    /* The slot is cleared before freeing, so the destructor cannot free the block a second time at
       thread exit. */
    pthread_setspecific(g_host_key, NULL);
    free_host_storage(storage);
}

/* At unload the key itself goes: a thread that exits later must not call a clean-up function that
 * is no longer mapped, and every load would otherwise use up one of the process's keys. Storage
 * of threads other than the unloading one stays allocated; that is the lesser harm. */
void utl_host_storage_shutdown(void) {
    if (!g_host_key_ready) return;
    utl_host_storage_release();
    pthread_key_delete(g_host_key);
    /* pthread_once has already run and will not create the key again, so after shutdown
       host_storage returns null and every later lookup fails. */
    g_host_key_ready = 0;
}

static int grow(HostStorage* storage) {
    /* 1024 doubles ten times to 1048576 (1 << 20); at that size the buffer stops growing and the
       lookup fails. */
    if (storage->size >= (size_t)1 << 20) return 0;
    char* bigger = realloc(storage->buffer, storage->size * 2);
    if (!bigger) return 0;
    storage->buffer = bigger;
    storage->size *= 2;
    return 1;
}

/* Only pointers are copied; they still point into the thread's buffer, so the thread's next lookup
   overwrites what they show. Type and length are narrowed to 16 bits. */
static void copy_entry(utlhostrecord* record, const struct hostent* entry) {
    record->h_name = entry->h_name;
    record->h_aliases = entry->h_aliases;
    record->h_addrtype = (int16_t)entry->h_addrtype;
    record->h_length = (int16_t)entry->h_length;
    record->h_addr_list = entry->h_addr_list;
}

utlhostrecord* hostbynamecopy(const char* name, utlhostrecord* record, char* buffer,
                              int buffer_length, int* error) {
    (void)buffer;
    (void)buffer_length;
    /* The result for a null name or record, or when no per-thread storage can be had. */
    int failure = NO_RECOVERY;
    HostStorage* storage = name && record ? host_storage() : NULL;
    if (storage) {
        for (;;) {
            struct hostent* result = NULL;
            int resolver_error = 0;
            int status = gethostbyname_r(name, &storage->entry, storage->buffer, storage->size,
                                         &result, &resolver_error);
            /* ERANGE means the buffer was too small: retry with a doubled buffer. Once grow
               refuses, the loop falls through to the failure path. */
            if (status == ERANGE && grow(storage)) continue;
            if (status == 0 && result) {
                copy_entry(record, result);
                return record;
            }
            /* A failure without a resolver error still reports a non-zero error. */
            failure = resolver_error ? resolver_error : NO_RECOVERY;
            break;
        }
    }
    if (error) *error = failure;
    return NULL;
}

utlhostrecord* hostbyaddr(const char* address, int length, int type) {
    if (!address || length <= 0) return NULL;
    HostStorage* storage = host_storage();
    if (!storage) return NULL;
    for (;;) {
        struct hostent* result = NULL;
        int resolver_error = 0;
        int status = gethostbyaddr_r(address, (socklen_t)length, type, &storage->entry,
                                     storage->buffer, storage->size, &result, &resolver_error);
        if (status == ERANGE && grow(storage)) continue;
        if (status != 0 || !result) return NULL;
        copy_entry(&storage->record, result);
        return &storage->record;
    }
}

/* ---- time -------------------------------------------------------------------------------------
 */

void localtimecopy(const time_t* time, utlbrokentime* result) {
    if (!time || !result) return;
    struct tm local;
    /* On failure *result is left untouched, as the header promises. */
    if (!localtime_r(time, &local)) return;
    /* Fields are copied one by one into the fixed 32-bit layout, since struct tm's layout is the C
       library's own. */
    result->tm_sec = local.tm_sec;
    result->tm_min = local.tm_min;
    result->tm_hour = local.tm_hour;
    result->tm_mday = local.tm_mday;
    result->tm_mon = local.tm_mon;
    result->tm_year = local.tm_year;
    result->tm_wday = local.tm_wday;
    result->tm_yday = local.tm_yday;
    result->tm_isdst = local.tm_isdst;
}

void currenttimeofday(utltimeofday* now) {
    if (!now) return;
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    /* Truncated to whole milliseconds: tv_nsec 123456789 gives 123, stored as 123000 microseconds. */
    long milliseconds = clock.tv_nsec / 1000000;
    now->tv_sec = (int32_t)clock.tv_sec;
    now->tv_usec = (int32_t)(milliseconds * 1000);
}
