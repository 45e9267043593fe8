// Small helpers over pugixml nodes shared by the Office Open XML and EPUB readers: producers choose
// their own namespace prefixes, so elements are matched by their local name.
#pragma once

#include <pugixml.hpp>

#include <cstring>

namespace qutils::xml {

// The element name without its namespace prefix.
inline const char* local_name(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

inline const char* local_name(const pugi::xml_node& node) {
    return local_name(node.name());
}

// True for an element whose local name is `local`.
inline bool is(const pugi::xml_node& node, const char* local) {
    return node.type() == pugi::node_element && std::strcmp(local_name(node), local) == 0;
}

// The first child element whose local name is `local`, or an empty node.
inline pugi::xml_node child(const pugi::xml_node& node, const char* local) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (is(c, local)) {
            return c;
        }
    }
    return {};
}

}  // namespace qutils::xml
