// A core file or a debugger attached by the same user would show every password the process holds:
// the programs shut both out before they read one.
#include "ProcessSecrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>

namespace qz {

bool KeepSecretsOutOfDumps() {
    const rlimit noCore{0, 0};
    return setrlimit(RLIMIT_CORE, &noCore) == 0 && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

void WipeSecret(std::string& text) {
    WipeSecret(text.data(), text.size());
    text.clear();
}

void WipeSecret(void* bytes, std::size_t size) {
    if (bytes && size > 0) explicit_bzero(bytes, size);
}

}  // namespace qz
