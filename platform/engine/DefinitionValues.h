// The values inside definition text: structured values read element by element, and the server
// names standing in them.
#ifndef QZ_PLATFORM_ENGINE_DEFINITIONVALUES_H
#define QZ_PLATFORM_ENGINE_DEFINITIONVALUES_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "DefinitionText.h"

namespace qz::rpc::def {

// A server name or a command standing inside a structured value, to be rewritten.
struct Span {
    size_t start;  // of the counted element, or of the whole command text
    size_t end;
    std::string_view text;
    bool command;  // a command text "@server:..." rather than a bare server name
    bool counted;  // written back as "L\text\"
};

// Parses a structured value; collects the spans that hold server names when `spans` is given.
bool Structure(Shape shape, std::string_view value, std::vector<Span>* spans);

}  // namespace qz::rpc::def

#endif
