// The creator's work on the source server outside the builders: logging in, and listing the
// packing lists, the applications and a packing list's forms with records to choose from.
#ifndef QZ_CREATOR_SOURCESERVER_H
#define QZ_CREATOR_SOURCESERVER_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Connection.h"

namespace qz {

// What a login is made with: the account's server and port text, and the user's name and password.
struct SourceLogin {
    std::string server;
    std::string port;  // its leading digits are the port (PortNumber); none leaves the port unset
    std::string user;
    std::string password;
};

// Initialises the client API on the connection's control record and frees the messages. False
// when the result is above 1 (error or worse); the caller reports "Could not initialize the QZ
// System." and goes on with the login all the same.
bool InitialiseClient(SourceConnection& connection);

// What became of a login: ok when the probe query returned a row; messages holds the probe's
// server messages (one per line) when it did not.
struct LoginOutcome {
    bool ok = false;
    std::string messages;
};

// Fills the control record (cache id 0; user and password cut to 30 bytes, server to 64; language
// empty; every other field as InitialiseClient left it), sets the port when it is above 0, and
// proves the login with "SELECT schemaId FROM qzschema".
LoginOutcome LogIn(SourceConnection& connection, const SourceLogin& login);

// One packing list or application as the selection lists show it. modified is the "Last
// Modified" time in seconds since 1970-01-01 00:00 UTC; none when the server gave no time.
struct ContainerRow {
    std::string name;
    std::string label;
    std::string description;
    std::optional<long long> modified;
};

// The packing lists of the server, by name.
std::vector<ContainerRow> ListPackingLists(const ApiControl& control);

// The applications that have an entry in the form "QZ System Application State", by name; none
// (no list at all) when the server has no such form: that version is not supported.
std::optional<std::vector<ContainerRow>> ListApplications(const ApiControl& control);

// A Regular form whose records can travel with a packing-list setup, with its record count.
struct DataForm {
    std::string name;
    std::size_t records = 0;
};

// The Regular forms that the packing list references and that hold records, in the packing list's
// order; then "Group" and "QZ System Currency Codes", each when it holds records and is not
// listed already. A packing list that cannot be read gives only those two.
std::vector<DataForm> ListDataForms(const ApiControl& control, const std::string& packingList);

}  // namespace qz

#endif
