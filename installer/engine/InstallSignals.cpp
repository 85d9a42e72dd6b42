// The signal handlers of an install: a flag and an answer for the first signal, an immediate end
// for the second.
#include "InstallSignals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace qz::installer {

namespace {

volatile std::sig_atomic_t interruptingSignal = 0;
std::atomic<int> replyDescriptor{STDERR_FILENO};

// A text a handler may write at any moment. It is set in the other of two buffers and then made
// the current one, so that a handler never sees one half written.
class SignalText {
  public:
    static constexpr size_t kCapacity = 64 * 1024;

    void Set(const std::string& text) {
        const int next = current_.load() == 0 ? 1 : 0;
        const size_t length = std::min(text.size(), kCapacity);
        std::memcpy(buffers_[next], text.data(), length);
        lengths_[next] = length;
        current_.store(next);
    }

    // Only write(2): safe in a signal handler.
    void Write(int fd) const {
        const int current = current_.load();
        if (fd < 0 || current < 0) return;
        const char* at = buffers_[current];
        size_t left = lengths_[current];
        while (left > 0) {
            const ssize_t written = ::write(fd, at, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            at += written;
            left -= static_cast<size_t>(written);
        }
    }

  private:
    char buffers_[2][kCapacity] = {};
    size_t lengths_[2] = {0, 0};
    std::atomic<int> current_{-1};
};

SignalText firstReply;
SignalText secondReply;

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads these");

extern "C" void OnInterruptingSignal(int signal) {
    const int savedErrno = errno;
    if (interruptingSignal != 0) {
        secondReply.Write(replyDescriptor.load());
        _exit(InterruptedExitStatus(signal));
    }
    interruptingSignal = signal;
    firstReply.Write(replyDescriptor.load());
    errno = savedErrno;
}

}  // namespace

void CatchInstallSignals() {
    SetFirstSignalReply(FirstReplyBetweenSteps());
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

void SetSignalReplyDescriptor(int fd) {
    replyDescriptor.store(fd);
}

void SetFirstSignalReply(const std::string& line) {
    firstReply.Set(line.empty() ? line : line + "\n");
}

void SetSecondSignalReply(const std::string& text) {
    secondReply.Set(text);
}

std::string FirstReplyBetweenSteps() {
    return "Stopping before the next step; press Ctrl-C again to stop now.";
}

std::string FirstReplyDuringImport(const std::string& what) {
    return "Stopping after the current import of " + what + "; press Ctrl-C again to stop now.";
}

}  // namespace qz::installer
