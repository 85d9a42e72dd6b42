// Reading a file whole, by one of the few rules the programs need: whether a symbolic link is
// followed or refused, and whether CR LF pairs are kept or folded to "\n".
#ifndef QZ_SHARED_WHOLEFILE_H
#define QZ_SHARED_WHOLEFILE_H

#include <cstdint>
#include <optional>
#include <string>

namespace qz {

struct WholeFileRules {
    // Refused: a link is never opened, so that a file cannot be swapped for one that leads
    // elsewhere. Followed: for files a person names.
    bool followLinks = false;
    // Each CR LF pair read as "\n", as text streams read it.
    bool foldCrLf = false;
    // Files larger than this are refused, before and while they are read.
    std::uint64_t limit = UINT64_MAX;
};

// Why a read failed; `code` is the system's error number for Open and Read.
struct WholeFileFailure {
    enum Kind { Open, NotRegular, TooLarge, Read } kind = Open;
    int code = 0;
};

// The bytes of a regular file (anything else is refused, and a FIFO is never waited on). A read
// interrupted by a signal is taken up again. Nothing, with *failure, when the file cannot be read
// by the rules.
std::optional<std::string> ReadWholeFile(const std::string& path, const WholeFileRules& rules,
                                         WholeFileFailure* failure = nullptr);

}  // namespace qz

#endif
