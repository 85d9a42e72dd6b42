// What the administrator chose in the main dialog: the container, its data rows and the values
// the setup carries to the target.
#ifndef QZ_CREATOR_SETUPREQUEST_H
#define QZ_CREATOR_SETUPREQUEST_H

#include <cstddef>
#include <string>
#include <vector>

#include "Connection.h"

namespace qz {

enum class ContainerKind { Application, PackingList };

// One row of the data list: a form whose records travel with a packing-list setup and the digit
// "1" to "5" of its duplicate-request-ID handling. An empty form name is skipped but still counts
// as a row.
struct DataRow {
    std::string formName;
    char option = '5';
    std::size_t records = 0;  // the count the data list shows; the builders do not use it
};

// The texts are the controls' texts as they stand; the builders trim only title and subtitle.
struct SetupRequest {
    ContainerKind containerKind = ContainerKind::PackingList;
    std::string containerName;
    std::vector<DataRow> dataRows;  // packing lists only, in export order
    std::string targetServer;
    std::string targetPort;
    std::string targetUser;
    int disableFilters = 0;     // 0 or 1
    int replaceObjects = 0;     // 0 or 1
    int deleteExtraFields = 0;  // 0 or 1
    int conflictingTypes =
        0;  // 0 "Display Conflict Error", 1 "Take No Action", 2 "Replace With New Type"
    std::string title;
    std::string subtitle;
};

}  // namespace qz

#endif
