// The login values of one attempt, how they go into the target's control record, and the one
// login sequence every use of the target goes through.
#include "TargetSession.h"

#include "Fields.h"
#include "Query.h"

namespace qz::installer {

namespace {

// Any table every server has: a login that cannot read it did not go through.
const char* const kLoginProbe = "SELECT schemaId FROM qzschema";

// The server's messages, one per line, without the line break after the last.
std::string Reason(std::string messages) {
    while (!messages.empty() && messages.back() == '\n') messages.pop_back();
    return messages;
}

}  // namespace

TargetLogin ReadLoginValues(const LoginValues& fields) {
    TargetLogin login;
    login.server = CutToBytes(Trimmed(fields.server), API_MAX_SERVER - 1);
    login.user = CutToBytes(Trimmed(fields.user), API_MAX_ACCESS - 1);
    // The password is never cut: the login refuses one that does not fit.
    login.password = Trimmed(fields.password);
    login.port = PortNumber(Trimmed(fields.port));
    return login;
}

void FillControl(ApiControl& control, const TargetLogin& login) {
    control.cacheId = 0;
    CopyField(control.user, login.user);
    CopyField(control.password, login.password);
    control.language[0] = '\0';
    CopyField(control.server, login.server);
}

bool TargetSession::Open(const TargetLogin& login, std::string* error) {
    open_ = false;
    server_.clear();
    ReleaseStatus();
    // The sentence says what failed; the server's reason, when it gave one, follows on its own
    // lines, so that the message box and qzsetup say what to correct.
    auto fail = [&](const std::string& what, const std::string& reason) {
        if (error) *error = reason.empty() ? what : what + "\n" + reason;
        ReleaseStatus();
        return false;
    };
    if (!PasswordFits(login.password)) return fail(kPasswordTooLongText, "");
    if (ApiInitialize(&control, &status) >= 2 || StatusHasFailure(status))
        return fail("Could not initialize the QZ System.", Reason(StatusText(status)));
    ReleaseStatus();
    FillControl(control, login);
    if (login.port > 0) {
        if (ApiSetServerPort(&control, control.server, login.port, 0, &status) >= 2 ||
            StatusHasFailure(status)) {
            return fail("Could not set the server port.", Reason(StatusText(status)));
        }
        ReleaseStatus();
    }
    QueryResult probe;
    const QueryOutcome probed = RunQuery(control, kLoginProbe, probe);
    if (probe.RowCount() == 0)
        return fail("Unable to login to the server.", Reason(probed.messages));
    server_ = login.server;
    open_ = true;
    return true;
}

}  // namespace qz::installer
