// The installer's one way onto a target server: the login values and the logged-in session that
// install, recovery, rollback, the plan, the check after an install and the history all use.
#ifndef QZ_INSTALLER_ENGINE_TARGETSESSION_H
#define QZ_INSTALLER_ENGINE_TARGETSESSION_H

#include <cstdint>
#include <string>

#include "Connection.h"

namespace qz::installer {

// The four texts of the login page (Server 1000, Port 1001, User 1002, Password 1003) exactly as
// the fields hold them when Install is pressed.
struct LoginValues {
    std::string server;
    std::string port;
    std::string user;
    std::string password;
};

// What one attempt logs in with: the login page's texts trimmed, the user cut to 30 characters,
// the server to 64, and the port read from the Port text's leading digits (PortNumber).
struct TargetLogin {
    std::string server;
    std::string user;
    std::string password;
    int32_t port = 0;
    std::string serverId = {};  // the server's own identity, once logged in
};
TargetLogin ReadLoginValues(const LoginValues& fields);

// Puts the login into the control record: cache id 0, user, password, an empty language and the
// server name, each within its field and terminated. Every other byte keeps what it held.
void FillControl(ApiControl& control, const TargetLogin& login);

// The connection to the target, logged in once Open has said so. Every server call of a run goes
// through its control record and status list; what the list still holds is released with it.
class TargetSession : public qz::ServerConnection {
  public:
    TargetSession() = default;
    TargetSession(const TargetSession&) = delete;
    TargetSession& operator=(const TargetSession&) = delete;

    // Refuses a password that does not fit, initialises the client, puts the login into the
    // control record, sets the port (when one is given) and proves the login with a query that
    // must read a row. The initialisation and the port fail on a result of 2 or more or on any
    // ERROR or FATAL entry. False, with *error saying what failed and the server's messages on
    // the lines after it, when any step fails. The status list is empty afterwards either way.
    bool Open(const TargetLogin& login, std::string* error);

    bool IsOpen() const { return open_; }
    // The server's name as the login gave it ("" until Open succeeds).
    const std::string& server() const { return server_; }

  private:
    bool open_ = false;
    std::string server_;
};

}  // namespace qz::installer

#endif
