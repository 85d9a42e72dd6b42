// The two builders behind "Create Setup Program": a packing list or an application into a new
// setup folder in the program folder.
#ifndef QZ_CREATOR_SETUPBUILDER_H
#define QZ_CREATOR_SETUPBUILDER_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "BuildSurroundings.h"
#include "FileNaming.h"
#include "SetupRequest.h"
#include "SetupSignature.h"

namespace qz {

// How a build ended, for callers that report it themselves (the command-line tool).
struct BuildReport {
    std::string setupFolder;  // the complete setup folder, ending with "/"; empty unless built
    bool cancelled = false;   // the completeness question was answered No or Cancel
    std::string error;        // the text of the error box of a failed build
    // What the integrity record of a built setup lists: its files, the objects of its definition
    // files and the records of its data files.
    std::uint64_t files = 0;
    std::uint64_t objects = 0;
    std::uint64_t records = 0;
    std::string signer;  // "Ann (3f2a-91c0-5b7e-22d1)" when the build signed the setup
};

// "14 files, 87 objects, 3,412 records", the integrity summary of a built setup.
std::string IntegritySummaryText(const BuildReport& report);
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
// With signWith, signing the finished folder is the build's last step: a setup that was asked to
// be signed and could not be is no setup. The success message names the folder, the integrity
// summary and the signer.
int CreatePackingListSetup(const SetupRequest& request, SourceConnection& connection,
                           const std::string& programFolder, BuildSurroundings& surroundings,
                           BuildReport* report = nullptr, const SecretKey* signWith = nullptr);

// The same for an application: one definition file, no data.
int CreateApplicationSetup(const SetupRequest& request, SourceConnection& connection,
                           const std::string& programFolder, BuildSurroundings& surroundings,
                           BuildReport* report = nullptr, const SecretKey* signWith = nullptr);

}  // namespace qz

#endif
