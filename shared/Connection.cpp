// Releasing what a connection's status list still holds.
#include "Connection.h"

namespace qz {

ServerConnection::~ServerConnection() {
    ReleaseStatus();
}

void ServerConnection::ReleaseStatus() {
    if (status.numItems != 0 || status.statusList != nullptr) ApiFreeStatusList(&status, 0);
}

}  // namespace qz
