// The two builders behind "Create Setup Program": a packing list or an application into a new
// setup folder in the program folder.
#ifndef QZ_CREATOR_SETUPBUILDER_H
#define QZ_CREATOR_SETUPBUILDER_H

#include <ctime>
#include <string>
#include <vector>

#include "BuildSurroundings.h"
#include "FileNaming.h"
#include "SetupRequest.h"

namespace qz {

// How a build ended, for callers that report it themselves (the command-line tool).
struct BuildReport {
    std::string setupFolder;  // the complete setup folder, ending with "/"; empty unless built
    bool cancelled = false;   // the completeness question was answered No or Cancel
    std::string error;        // the text of the error box of a failed build
};

// The files a build copies from the program folder (ending with "/") that are not regular files
// there: the installer QZInstaller.dat and the four runtime libraries, in copy order. The builders
// refuse a request before they export anything while one is missing.
std::vector<std::string> MissingProgramFiles(const std::string& programFolder);

// Why the source cannot give a setup of the request's container, or empty: a packing list or
// application of that name that the server does not hold. Only a server that answered is taken
// at its word; a query that fails is left to the build to report.
std::string MissingContainerText(const ApiControl& control, const SetupRequest& request);

// Builds a packing-list setup from the request on the source connection. programFolder is the
// folder that holds QZInstaller.dat and the four runtime libraries and in which the setup folder
// is made; it ends with "/". Returns 1 when a complete setup folder was made and the success
// message shown; 0 when the completeness question stopped the build or a step failed. A failed
// build shows an error box naming the step and the server's messages and leaves no setup folder.
int CreatePackingListSetup(const SetupRequest& request, SourceConnection& connection,
                           const std::string& programFolder, BuildSurroundings& surroundings,
                           BuildReport* report = nullptr);

// The same for an application: one definition file, no data.
int CreateApplicationSetup(const SetupRequest& request, SourceConnection& connection,
                           const std::string& programFolder, BuildSurroundings& surroundings,
                           BuildReport* report = nullptr);

}  // namespace qz

#endif
