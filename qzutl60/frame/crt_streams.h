/* The caller's streams and descriptors as the library uses them: only those of the library's own
 * C run time, and in binary mode for the length of a call. Where the platform's run time has no
 * text mode and no second run time, there is nothing to check or switch. */
#ifndef QZUTL60_CRT_STREAMS_H
#define QZUTL60_CRT_STREAMS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32

/* 1 when stream is one of the library's run time's streams. 0 for a stream of another run time
 * (whose FILE has another layout, so reading it would misread its fields), with errno EBADF and
 * the thread's last error ERROR_INVALID_HANDLE, which any caller can read whatever its run time. */
int utl_stream_of_this_runtime(FILE* stream);

/* Puts a stream of this run time (pending output written first) into binary mode and stores its
 * previous mode in *saved_mode. 0, changing nothing, when the stream is not one of this run
 * time's or its mode cannot be set. */
int utl_stream_begin_binary(FILE* stream, int* saved_mode);

/* Writes the stream's pending output and gives it back its previous mode. */
void utl_stream_end_binary(FILE* stream, int saved_mode);

/* The same for a descriptor: 0, changing nothing, when descriptor is not open in this run time. */
int utl_descriptor_begin_binary(int descriptor, int* saved_mode);
void utl_descriptor_end_binary(int descriptor, int saved_mode);

#else

static inline int utl_stream_of_this_runtime(FILE* stream) {
    (void)stream;
    return 1;
}

static inline int utl_stream_begin_binary(FILE* stream, int* saved_mode) {
    (void)stream;
    *saved_mode = 0;
    return 1;
}

static inline void utl_stream_end_binary(FILE* stream, int saved_mode) {
    (void)stream;
    (void)saved_mode;
}

static inline int utl_descriptor_begin_binary(int descriptor, int* saved_mode) {
    (void)descriptor;
    *saved_mode = 0;
    return 1;
}

static inline void utl_descriptor_end_binary(int descriptor, int saved_mode) {
    (void)descriptor;
    (void)saved_mode;
}

#endif

#ifdef __cplusplus
}
#endif

#endif
