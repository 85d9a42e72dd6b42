// The login values of one Install attempt and how they go into the target's control record.
#include "Fields.h"
#include "InstallSteps.h"

namespace qz::installer {

TargetLogin ReadLoginValues(const LoginValues& fields) {
    TargetLogin login;
    login.server = CutToBytes(Trimmed(fields.server), API_MAX_SERVER - 1);
    login.user = CutToBytes(Trimmed(fields.user), API_MAX_ACCESS - 1);
    // The password is never cut: the Install command refuses one that does not fit.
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

}  // namespace qz::installer
