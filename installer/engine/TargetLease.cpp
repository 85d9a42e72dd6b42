// The target's identity and its lease: taken through the client API, renewed between steps,
// taken over only from a holder that stopped.
#include "TargetLease.h"

#include <sodium.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "Query.h"
#include "Sha256.h"

namespace qz::installer {

namespace {

// Reads a fixed-size character field that may fill its whole array with no terminating zero:
// strnlen stops at the array's size, so a full field is taken whole and nothing past the array is
// read.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Converts the holder the take call reports. Unlike ReadLeaseHolder, it carries the server's
// clock, which IsStale needs to judge a holder on another machine.
LeaseHolder HolderOf(const ApiLease& lease) {
    LeaseHolder holder;
    holder.token = Field(lease.token, sizeof lease.token);
    holder.user = Field(lease.user, sizeof lease.user);
    holder.host = Field(lease.host, sizeof lease.host);
    holder.operation = Field(lease.operation, sizeof lease.operation);
    holder.process = lease.process;
    holder.started = lease.started;
    holder.expires = lease.expires;
    holder.serverTime = lease.serverTime;
    return holder;
}

// Makes the token that names this run's lease to the server in every take, renew and release: 16
// bytes from libsodium's random source, as hex text. Take checks sodium_init before it calls this.
std::string NewToken() {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    return qz::HexText(random, sizeof random);
}

// When a process of this machine started, in seconds since 1970; nothing when it does not exist.
std::optional<int64_t> ProcessStart(int64_t process) {
    // Numbers of 0 or below are refused before they reach kill(), where they would address process
    // groups rather than one process. Numbers that do not fit a pid_t are refused too.
    if (process <= 0 || process > INT32_MAX) return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        // Without /proc, the process is asked whether it exists.
        if (kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM) return 0;
        return std::nullopt;
    }
    // The command name may hold blanks and parentheses: fields are counted after the last ')'.
    size_t close = text.rfind(')');
    // The fields are counted after the last ')' because the command name may hold blanks and
    // parentheses. Skipping ") " makes the first field counted the third one, so field 22 is the
    // process's start, in clock ticks since boot.
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) {
            startTicks = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    // The "btime" line of /proc/stat gives the boot time in seconds since 1970.
    std::ifstream system("/proc/stat");
    std::string line;
    int64_t bootTime = 0;
    while (std::getline(system, line)) {
        if (line.rfind("btime ", 0) == 0) bootTime = std::atoll(line.c_str() + 6);
    }
    long ticks = sysconf(_SC_CLK_TCK);
    // When the boot time or the tick rate is unknown, the process counts as alive with an unknown
    // start.
    if (bootTime == 0 || ticks <= 0) return 0;
    // For example, a boot time of 1000 and 12345 ticks at 100 per second give 1000 + 123 = 1123.
    // The division drops the fraction of a second, and IsStale allows one second of slack for
    // this.
    return bootTime + static_cast<int64_t>(startTicks / static_cast<unsigned long long>(ticks));
}

// Gives only the local time of day, as HH:MM:SS, with no date.
std::string ClockText(int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Any operation other than "recover" or "rollback", including an unknown one, is reported as an
// install.
const char* RunWord(const std::string& operation) {
    if (operation == "recover") return "recovery";
    if (operation == "rollback") return "rollback";
    return "install";
}

}  // namespace

std::optional<std::string> ReadServerId(const ApiControl& control, std::string* error) {
    // ApiGetServerId takes a non-const control, so it works on a local copy and the caller's
    // record stays as it was.
    ApiControl copy = control;
    ApiStatusList status{};
    char id[API_MAX_SERVER_ID] = "";
    ApiGetServerId(&copy, id, &status);
    bool failed = StatusHasFailure(status);
    std::string messages = StatusText(status);
    ApiFreeStatusList(&status, 0);
    // An empty identity counts as a failure even when the status list reports none.
    if (failed || id[0] == '\0') {
        if (error) *error = "The server's identity cannot be read: " + messages;
        return std::nullopt;
    }
    return std::string(id);
}

std::vector<int32_t> PortsOfTarget(const ApiControl& control, int32_t typed) {
    // The typed port and 0 are always listed, and the list may hold the same port twice.
    std::vector<int32_t> ports{typed, 0};
    QueryResult rows;
    // The query's outcome is not checked. When it fails or returns no row, only the first two
    // ports are given. A port text that is not a number reads as 0.
    RunQuery(control, "SELECT port FROM qzserver", rows);
    if (rows.RowCount() > 0) ports.push_back(std::atoi(ValueText(rows, 0, 0).c_str()));
    return ports;
}

std::string ThisHost() {
    char name[256] = "";
    // Passing one byte less than the buffer leaves its last byte zero, because gethostname need
    // not terminate a truncated name.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "an unnamed host";
    return name;
}

std::string HeldMessage(const LeaseHolder& holder, const std::string& server) {
    return std::string("Another ") + RunWord(holder.operation) + " of " + server +
           " is running: " + holder.user + " on host " + holder.host + ", started " +
           ClockText(holder.started) + ".";
}

bool IsStale(const LeaseHolder& holder) {
    if (holder.host == ThisHost()) {
        // A run holds its lease while it lasts and takes no second one: a lease of this very
        // process is left from a run that ended without giving it up.
        if (holder.process == static_cast<int64_t>(getpid())) return true;
        // A start of 0 means the process is alive with an unknown start, so it is not stale. For
        // example, with started at 1123, a process that began at 1122 still holds the lease, while
        // a process with the same number that began at 1200 is a different one.
        std::optional<int64_t> start = ProcessStart(holder.process);
        // A process of that number that began after the run is another one: the run is gone.
        return !start || *start > holder.started + 1;
    }
    // Both times come from the server's clock, so a clock on this machine or the holder's that is
    // set wrong does not matter. A lease whose expiry equals the server time still holds.
    return holder.serverTime > holder.expires;
}

std::optional<LeaseHolder> ReadLeaseHolder(const ApiControl& control) {
    QueryResult rows;
    // The outcome is not checked, so a query that fails looks the same as a free lease. Only the
    // first row is read.
    RunQuery(control,
             "SELECT token, userName, host, operation, process, started, expires FROM qzlease",
             rows);
    if (rows.RowCount() == 0) return std::nullopt;
    LeaseHolder holder;
    holder.token = ValueText(rows, 0, 0);
    holder.user = ValueText(rows, 0, 1);
    holder.host = ValueText(rows, 0, 2);
    holder.operation = ValueText(rows, 0, 3);
    holder.process = std::atoll(ValueText(rows, 0, 4).c_str());
    holder.started = std::atoll(ValueText(rows, 0, 5).c_str());
    holder.expires = std::atoll(ValueText(rows, 0, 6).c_str());
    // serverTime stays 0 here, so a holder read this way serves for reporting. IsStale would not
    // find a holder elsewhere stale from it.
    return holder;
}

std::optional<TargetLease> TargetLease::Take(ApiControl& control, const std::string& server,
                                             const std::string& operation, std::string* refusal,
                                             std::string* takenOver) {
    // sodium_init returns 1 when it has already been called, so only a negative result stops the
    // take.
    if (sodium_init() < 0) {
        *refusal = "The random source is not ready, so the target's lease cannot be taken.";
        return std::nullopt;
    }
    ApiLease mine{};
    const std::string token = NewToken();
    std::snprintf(mine.token, sizeof mine.token, "%s", token.c_str());
    std::snprintf(mine.host, sizeof mine.host, "%s", ThisHost().c_str());
    std::snprintf(mine.operation, sizeof mine.operation, "%s", operation.c_str());
    mine.process = static_cast<int64_t>(getpid());
    mine.started = static_cast<int64_t>(std::time(nullptr));
    // Empty on the first pass, so nullptr is passed. On the second pass it holds the stale
    // holder's token, so only that lease is replaced. If the server then reports a holder again,
    // the run is refused with that holder's message.
    std::string replace;
    // Twice at most: once as found, once more over a holder found stale.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ApiLease holder{};
        int32_t taken = 0;
        ApiStatusList status{};
        ApiTakeLease(&control, &mine, kLeaseSeconds, replace.empty() ? nullptr : replace.c_str(),
                     &taken, &holder, &status);
        bool failed = StatusHasFailure(status);
        std::string messages = StatusText(status);
        ApiFreeStatusList(&status, 0);
        if (failed) {
            *refusal = "The target's lease cannot be taken, so nothing was changed: " + messages;
            return std::nullopt;
        }
        // The lease keeps a pointer to `control`, which is why the control record must outlive it.
        if (taken) return TargetLease(control, server, token);
        LeaseHolder found = HolderOf(holder);
        if (attempt > 0 || !IsStale(found)) {
            *refusal = HeldMessage(found, server);
            return std::nullopt;
        }
        replace = found.token;
        *takenOver = "The " + std::string(RunWord(found.operation)) + " of " + server + " by " +
                     found.user + " on host " + found.host + ", started " +
                     ClockText(found.started) +
                     ", stopped without ending; this run takes its place and first puts right "
                     "what it left.";
    }
    // Not reached: the second pass returns on every outcome.
    return std::nullopt;
}

TargetLease::TargetLease(TargetLease&& other) noexcept
    : control_(other.control_), server_(std::move(other.server_)), token_(std::move(other.token_)) {
    // Clearing the token makes the moved-from lease's destructor a no-op, so the lease is released
    // only once.
    other.token_.clear();
}

TargetLease::~TargetLease() {
    Release();
}

bool TargetLease::Renew(std::string* error) {
    if (token_.empty()) return true;
    ApiLease mine{};
    std::snprintf(mine.token, sizeof mine.token, "%s", token_.c_str());
    ApiLease holder{};
    int32_t taken = 0;
    ApiStatusList status{};
    // A renewal is a take with this run's own token and no token to replace.
    ApiTakeLease(control_, &mine, kLeaseSeconds, nullptr, &taken, &holder, &status);
    bool failed = StatusHasFailure(status);
    std::string messages = StatusText(status);
    ApiFreeStatusList(&status, 0);
    if (failed) {
        if (error) *error = "The target's lease could not be renewed: " + messages;
        return false;
    }
    if (!taken) {
        if (error)
            *error = "This run's lease on the target was taken over. " +
                     HeldMessage(HolderOf(holder), server_);
        // The token is cleared so that Release and the destructor never give up the lease another
        // run now holds.
        token_.clear();
        return false;
    }
    return true;
}

void TargetLease::Release() {
    if (token_.empty() || !control_) return;
    ApiStatusList status{};
    // A release the server refuses is not reported. The token is cleared either way, so a second
    // call does nothing.
    ApiReleaseLease(control_, token_.c_str(), &status);
    ApiFreeStatusList(&status, 0);
    token_.clear();
}

}  // namespace qz::installer
