// Texts going into the client API's fixed fields: cutting, copying, trimming and port numbers.
#ifndef QZ_SHARED_FIELDS_H
#define QZ_SHARED_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// The text cut to at most max bytes, never in the middle of a character of the locale's encoding.
// Bytes that are no character of the locale count one each.
std::string CutToBytes(std::string_view text, std::size_t max);

// Copies a text into a fixed field of size bytes: at most size - 1 bytes (cut by CutToBytes), the
// rest of the field zeroed, so it is always terminated and holds nothing of an earlier value.
void CopyField(char* field, std::size_t size, std::string_view text);
template <std::size_t size>
void CopyField(char (&field)[size], std::string_view text) {
    CopyField(field, size, text);
}

// The text without white space (blank, tab, line feed, vertical tab, form feed, carriage return)
// at either end.
std::string Trimmed(std::string_view text);

// The port number that a text starts with: its leading decimal digits, 0 when it does not start
// with a digit. A number beyond INT32_MAX saturates at INT32_MAX, so that a port nobody can have
// meant still reaches the server's port call, which refuses it, instead of quietly becoming "no
// port" and logging in on the default one.
std::int32_t PortNumber(std::string_view text);

// The control record holds 30 characters of a password. A longer one would be cut and log in with
// another password, so it is refused, with this text, before anything reaches a server.
bool PasswordFits(std::string_view password);
inline constexpr const char* kPasswordTooLongText =
    "The password is longer than 30 characters, which the QZ System does not accept.";

}  // namespace qz

#endif
