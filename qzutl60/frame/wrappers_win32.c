/* Process and thread wrappers for the library's callers: critical sections, thread-local slots,
 * host lookup and time, forwarded to Win32, WinSock and the C run time. */
#include <winsock2.h>
#include <windows.h>
#include <stddef.h>
#include <sys/timeb.h>
#include <time.h>

#include "qzutl60.h"

/* The platform's CRITICAL_SECTION is stored in the caller's union; section_of reinterprets those
   bytes. */
_Static_assert(sizeof(CRITICAL_SECTION) <= sizeof(utlcriticalsection),
               "a critical section must hold the platform's");
_Static_assert(_Alignof(CRITICAL_SECTION) <= _Alignof(utlcriticalsection),
               "a critical section must be aligned for the platform's");
/* Equal values let tlskeycreate return TlsAlloc's failure value unchanged, and let the other slot
   functions test for it. */
_Static_assert(TLS_OUT_OF_INDEXES == UTL_TLS_OUT_OF_INDEXES, "the same invalid slot index");
/* hostbyaddr hands out the platform's own host entry as a host record. */
_Static_assert(sizeof(struct hostent) == sizeof(utlhostrecord), "host record is the host entry");
/* Matching size and field offsets are what make hostbyaddr's cast of WinSock's entry to a host
   record valid. */
_Static_assert(offsetof(struct hostent, h_aliases) == offsetof(utlhostrecord, h_aliases),
               "host record is the host entry");
_Static_assert(offsetof(struct hostent, h_addrtype) == offsetof(utlhostrecord, h_addrtype),
               "host record is the host entry");
_Static_assert(offsetof(struct hostent, h_length) == offsetof(utlhostrecord, h_length),
               "host record is the host entry");
_Static_assert(offsetof(struct hostent, h_addr_list) == offsetof(utlhostrecord, h_addr_list),
               "host record is the host entry");

static CRITICAL_SECTION* section_of(utlcriticalsection* section) {
    return (CRITICAL_SECTION*)(void*)section->opaque;
}

void critsecinit(utlcriticalsection* section) {
    if (section) InitializeCriticalSection(section_of(section));
}

void critsecenter(utlcriticalsection* section) {
    if (section) EnterCriticalSection(section_of(section));
}

void critsecleave(utlcriticalsection* section) {
    if (section) LeaveCriticalSection(section_of(section));
}

void critsecdelete(utlcriticalsection* section) {
    if (section) DeleteCriticalSection(section_of(section));
}

unsigned int tlskeycreate(unsigned int* index) {
    /* Returned as it stands; TLS_OUT_OF_INDEXES when no slot is left. */
    DWORD result = TlsAlloc();
    if (index) *index = result;
    return result;
}

void* tlskeyget(unsigned int index) {
    if (index == UTL_TLS_OUT_OF_INDEXES) return NULL;
    return TlsGetValue(index);
}

unsigned char tlskeyset(unsigned int index, void* value) {
    if (index == UTL_TLS_OUT_OF_INDEXES) return 0;
    /* TlsSetValue returns non-zero on success, mapped to 1; 0 otherwise. */
    return TlsSetValue(index, value) != 0;
}

unsigned char tlskeydelete(unsigned int index) {
    if (index == UTL_TLS_OUT_OF_INDEXES) return 0;
    return TlsFree(index) != 0;
}

/* WinSock keeps the host entry in per-thread storage of its own; the caller has started WinSock
 * (WSAStartup), as every user of the socket library must. */
utlhostrecord* hostbynamecopy(const char* name, utlhostrecord* record, char* buffer,
                              int buffer_length, int* error) {
    (void)buffer;
    (void)buffer_length;
    /* Rejected before WinSock is called; the error is WinSock's no-recovery code. */
    if (!name || !record) {
        if (error) *error = WSANO_RECOVERY;
        return NULL;
    }
    const struct hostent* entry = gethostbyname(name);
    if (!entry) {
        /* WinSock's error code for this thread's failed lookup. */
        if (error) *error = WSAGetLastError();
        return NULL;
    }
    /* Only pointers are copied; they point into WinSock's per-thread entry, which the thread's
       next lookup overwrites. */
    record->h_name = entry->h_name;
    record->h_aliases = entry->h_aliases;
    record->h_addrtype = entry->h_addrtype;
    record->h_length = entry->h_length;
    record->h_addr_list = entry->h_addr_list;
    return record;
}

utlhostrecord* hostbyaddr(const char* address, int length, int type) {
    if (!address || length <= 0) return NULL;
    /* No copy is made: WinSock's own per-thread entry is returned, read through the layout
       asserted above. Null when the address does not resolve. */
    return (utlhostrecord*)(void*)gethostbyaddr(address, length, type);
}

void localtimecopy(const time_t* time, utlbrokentime* result) {
    if (!time || !result) return;
    /* The C run time's localtime keeps its result per thread. */
    const struct tm* local = localtime(time);
    /* A failed conversion leaves *result untouched. */
    if (!local) return;
    result->tm_sec = local->tm_sec;
    result->tm_min = local->tm_min;
    result->tm_hour = local->tm_hour;
    result->tm_mday = local->tm_mday;
    result->tm_mon = local->tm_mon;
    result->tm_year = local->tm_year;
    result->tm_wday = local->tm_wday;
    result->tm_yday = local->tm_yday;
    result->tm_isdst = local->tm_isdst;
}

void currenttimeofday(utltimeofday* now) {
    if (!now) return;
    struct _timeb clock;
    _ftime(&clock);
    now->tv_sec = (int32_t)clock.time;
    /* _ftime gives whole milliseconds; millitm 250 becomes 250000 microseconds. */
    now->tv_usec = (int32_t)clock.millitm * 1000;
}
