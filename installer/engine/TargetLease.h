// One target, one run: the target's identity, and the lease an install, recovery or rollback holds
// on the target itself, so that no way of naming it and no other machine starts a second run.
#ifndef QZ_INSTALLER_ENGINE_TARGETLEASE_H
#define QZ_INSTALLER_ENGINE_TARGETLEASE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qzapi.h"

namespace qz::installer {

// The logged-in target's own identity (StateFolder.h keys everything by it). Nothing, with
// *error saying why, when the server cannot give it.
std::optional<std::string> ReadServerId(const ApiControl& control, std::string* error);

// Every port by which the target may have been typed: `typed`, 0 (its own port) and the port the
// server itself records.
std::vector<int32_t> PortsOfTarget(const ApiControl& control, int32_t typed);

// This machine's name as the lease records it.
std::string ThisHost();

// How long a lease holds without renewal. A run renews it after every step; a single step (one
// import) that runs longer is covered by the holder's process check on its own machine, and
// from other machines by this time.
inline constexpr uint32_t kLeaseSeconds = 900;

// Who holds a target's lease, as a refused run reports it.
struct LeaseHolder {
    std::string token, user, host, operation;
    int64_t process = 0;
    int64_t started = 0;     // seconds since 1970
    int64_t expires = 0;     // by the server's clock
    int64_t serverTime = 0;  // the server's clock when it was read
};

// "Another install of tgt is running: Admin on host db7, started 10:02:15."
std::string HeldMessage(const LeaseHolder& holder, const std::string& server);

// Whether a lease found held may be taken over: its holder stopped renewing it. A holder on this
// machine is asked directly: stale when its process is gone (or is another process that started
// after the run), held while it lives, however long ago it renewed. A holder elsewhere is stale
// once the lease has expired by the server's clock.
bool IsStale(const LeaseHolder& holder);

// The holder of a target's lease, read with an ordinary query; nothing when it is free or cannot
// be read.
std::optional<LeaseHolder> ReadLeaseHolder(const ApiControl& control);

class TargetLease {
  public:
    // Takes the lease of the logged-in target for `operation` ("install", "recover",
    // "rollback"). The control record must outlive the lease. Nothing when another run holds it
    // (*refusal names the holder) or the server refuses (*refusal gives its messages). When a
    // stale lease was taken over, *takenOver names whose it was: the caller must put right what
    // that run left before it changes anything.
    static std::optional<TargetLease> Take(ApiControl& control, const std::string& server,
                                           const std::string& operation, std::string* refusal,
                                           std::string* takenOver);
    TargetLease(TargetLease&& other) noexcept;
    TargetLease& operator=(TargetLease&&) = delete;
    TargetLease(const TargetLease&) = delete;
    ~TargetLease();

    // Renews the lease. False when it could not be renewed; *error says why. When another run
    // has taken it over, *error names that run and the caller must stop.
    bool Renew(std::string* error);
    // Gives the lease up (also done when the lease ends).
    void Release();
    const std::string& Token() const { return token_; }

  private:
    TargetLease(ApiControl& control, std::string server, std::string token)
        : control_(&control), server_(std::move(server)), token_(std::move(token)) {}
    ApiControl* control_;
    std::string server_;
    std::string token_;
};

}  // namespace qz::installer

#endif
