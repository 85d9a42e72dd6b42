// The one kind of connection both programs hold to a server: its control record and status list.
#ifndef QZ_SHARED_CONNECTION_H
#define QZ_SHARED_CONNECTION_H

#include "qzapi.h"

namespace qz {

// A control record and the status list its calls report into. The record is filled by a login and
// may be replaced whole; whatever the status list still holds is released with the connection.
struct ServerConnection {
    ApiControl control{};
    ApiStatusList status{};

    ServerConnection() = default;
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Frees the messages the status list holds (not the list record itself).
    void ReleaseStatus();
};

// The creator's connection to the logged-in source server, owned by the main dialog; the status
// list receives the messages of the builders' export calls.
using SourceConnection = ServerConnection;

// The installer's connection to the target server; the import calls collect their messages in the
// status list, and the message log empties it.
using TargetConnection = ServerConnection;

}  // namespace qz

#endif
