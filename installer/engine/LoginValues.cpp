// The login values of one Install attempt and how they go into the target's control record.
#include <climits>
#include <cstring>

#include "InstallSteps.h"

namespace qz::installer {

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trimmed(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsWhiteSpace(text[first])) ++first;
    while (last > first && IsWhiteSpace(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

// Copies at most size - 1 characters and terminates, so the field never overruns.
template <size_t size>
void CopyField(char (&field)[size], const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

int32_t PortNumber(std::string_view text) {
    int64_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        port = port * 10 + (c - '0');
        if (port > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(port);
}

TargetLogin ReadLoginValues(const LoginValues& fields) {
    TargetLogin login;
    login.server = Trimmed(fields.server).substr(0, API_MAX_SERVER - 1);
    login.user = Trimmed(fields.user).substr(0, API_MAX_ACCESS - 1);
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
