// The signal handlers of an install: a flag for the first signal, an immediate end for the second.
#include "InstallSignals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace qz::installer {

namespace {

volatile std::sig_atomic_t interruptingSignal = 0;

extern "C" void OnInterruptingSignal(int signal) {
    if (interruptingSignal != 0) _exit(InterruptedExitStatus(signal));
    interruptingSignal = signal;
}

}  // namespace

void CatchInstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnInterruptingSignal;
    sigemptyset(&action.sa_mask);
    // A server call under way is not cut short: each import is one transaction and must end.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int InterruptingSignal() {
    return interruptingSignal;
}

int InterruptedExitStatus(int signal) {
    return 128 + signal;
}

}  // namespace qz::installer
