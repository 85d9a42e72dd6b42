// The QZInstaller program's entry point.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProcessSecrets.h"
#include "QZInstaller.h"

namespace {

// Before the toolkit starts and any password is typed: no core dump and no reading of the
// program's memory by another process shows it.
[[maybe_unused]] const bool secretsKept = [] {
    if (qz::KeepSecretsOutOfDumps()) return true;
    std::fprintf(stderr, "%s: cannot keep passwords out of core dumps: %s\n", "setup",
                 std::strerror(errno));
    std::_Exit(1);
}();

}  // namespace

wxIMPLEMENT_APP(qz::installer::QZInstaller);
