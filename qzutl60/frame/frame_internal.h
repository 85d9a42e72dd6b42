/* The library's start and stop as the families see it (not exported). */
#ifndef QZUTL60_FRAME_INTERNAL_H
#define QZUTL60_FRAME_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Load hook of the locale formats family: builds the locale format table when the library is
 * loaded into a process. Returns 1 on success, 0 when it could not be built (memory); the library
 * then counts as not loaded and leaves nothing half-built. Defined by the locale family
 * (locale/locale_table.c). */
int utl_locale_table_build(void);

/* Unload hook of the locale formats family: frees the table's name block, only if it was built. */
void utl_locale_table_free(void);

/* 1 once the library has loaded completely; 0 before, or after a failed load. The resolver hands
 * out no function of a library that failed to load. */
int utl_library_loaded(void);

/* Frees the calling thread's host lookup storage of the frame wrappers (also done at thread exit
 * and at unload). */
void utl_host_storage_release(void);

/* Frees the calling thread's host lookup storage and deletes the key behind it (unload only). */
void utl_host_storage_shutdown(void);

/* The system's temporary folder, without a trailing separator, in a new block for the caller to
 * free; null when memory runs out or the system names none (tempfolder_posix.c,
 * tempfolder_win32.c). */
char* utl_temporary_folder(void);

#ifdef __cplusplus
}
#endif

#endif
