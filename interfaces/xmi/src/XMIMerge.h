#pragma once
// Three-way merge of settings documents at the level of the root's children
// (records) and the root's attributes.
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace xmi {

// Same content: names, values, attributes (in any order) and children (in order).
bool SameTree(pugi::xml_node a, pugi::xml_node b);

// Brings the file's current content into ours. base: what the file held when
// we read it last (a null node when that did not parse). What we left as in
// base becomes theirs; what we changed stays ours (also where they changed it
// too; each such record is named in conflicts); what they added is added;
// what they removed and we left alone goes.
void MergeInto(pugi::xml_node ours, pugi::xml_node base, pugi::xml_node theirs, std::vector<std::string>* conflicts);

} // namespace xmi
