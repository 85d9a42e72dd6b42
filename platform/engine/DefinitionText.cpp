// The objects of a definition text: finding their keyword lines.
#include "DefinitionText.h"

namespace qz::rpc::def {

// Returns the first match in property order, so for a repeated key only its first line is found.
const Property* Block::Find(std::string_view key) const {
    for (const Property& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

// The value is raw, not decoded. An absent key and an empty value both give "".
std::string Block::Get(std::string_view key) const {
    const Property* property = Find(key);
    return property ? property->value : std::string();
}

const Property* Object::Find(std::string_view key) const {
    for (const Property& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

// The pointer stays valid only until `properties` grows.
Property* Object::FindMutable(std::string_view key) {
    for (Property& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

std::string Object::Get(std::string_view key) const {
    const Property* property = Find(key);
    return property ? property->value : std::string();
}

}  // namespace qz::rpc::def
