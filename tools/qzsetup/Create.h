// qzsetup create: log in to a source server and run the setup creator's builder without windows.
#ifndef QZ_TOOLS_QZSETUP_CREATE_H
#define QZ_TOOLS_QZSETUP_CREATE_H

#include <iosfwd>
#include <string>

#include "Arguments.h"
#include "SetupSignature.h"

namespace qz::qzsetup {

// Prints each progress text as a line on out and the setup folder's path as the last line; errors
// and the completeness question go to err. Returns the exit status: 0 created, 1 the build
// failed, 2 the login failed, 3 not created because items are missing and --yes was not given.
// With a key, the new setup is signed; a setup that cannot be signed stays, unsigned, and the
// status is 1.
int RunCreate(const CreateArguments& arguments, const std::string& password, std::ostream& out,
              std::ostream& err, const SecretKey* signKey = nullptr);

}  // namespace qz::qzsetup

#endif
