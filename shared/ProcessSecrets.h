// Keeping the passwords a program is given out of core dumps and out of other processes' reach.
#ifndef QZ_SHARED_PROCESSSECRETS_H
#define QZ_SHARED_PROCESSSECRETS_H

#include <string>

namespace qz {

// For the rest of the process's life: no core file (its size limit is 0, soft and hard) and the
// process is not dumpable, so that no process of the same user may read its memory either. Call it
// first thing in main, before any password is read. False, with errno set, when the system refuses.
bool KeepSecretsOutOfDumps();

// Overwrites the text's bytes so that the compiler cannot leave the writes out, then empties it.
void WipeSecret(std::string& text);

// The same for a buffer.
void WipeSecret(void* bytes, std::size_t size);

}  // namespace qz

#endif
