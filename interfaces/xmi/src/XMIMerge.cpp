/*
 * Merges the file's current tree into ours by comparing both with the common base. MergeInto
 * settles the root's tag and attributes first, then pairs the children of the three roots by key
 * and decides for each child as a whole, with SameTree telling whether a side changed it. A first
 * pass over our children keeps, removes or replaces them; a second pass over theirs inserts what
 * they added. Only ours is modified.
 */
#include "XMIMerge.h"

#include "IXMIDocument.h"

#include <cstring>
#include <map>
#include <unordered_map>

namespace xmi {

namespace {

// Records are told apart by tag and "Name"; repeats pair up in order.
std::string RecordKey(pugi::xml_node node)
{
    // An element KVR_Document named Vision gives E, KVR_Document, a separator and Vision. A
    // missing Name and an empty one give different keys. Comments and other non-elements share one
    // key per node type.
    std::string key;
    if (node.type() == pugi::node_element)
    {
        key = "E";
        key += node.name();
        pugi::xml_attribute name = node.attribute(XMI_RECORD_NAME);
        if (name)
        {
            key += '\x1f';
            key += name.value();
        }
    }
    else
    {
        key = "T" + std::to_string(int(node.type()));
    }
    return key;
}

// The children in file order, and the same children by key. A map alone would lose the order that
// the second pass of MergeInto needs.
struct Indexed
{
    std::vector<std::pair<std::string, pugi::xml_node>> order;
    std::unordered_map<std::string, pugi::xml_node> byKey;
};

Indexed IndexChildren(pugi::xml_node parent)
{
    Indexed index;
    std::map<std::string, int> seen;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    {
        std::string key = RecordKey(child);
        // The running number makes repeats distinct: two records with the same tag and Name end in
        // 0 and 1, and each meets its counterpart of the same number in the other trees.
        key += '\x1e' + std::to_string(seen[key]++);
        index.order.emplace_back(key, child);
        index.byKey.emplace(key, child);
    }
    return index;
}

pugi::xml_node Find(const Indexed& index, const std::string& key)
{
    auto it = index.byKey.find(key);
    return it == index.byKey.end() ? pugi::xml_node() : it->second;
}

// Two absent attributes are equal; an absent and an empty one are not.
bool SameAttribute(pugi::xml_attribute a, pugi::xml_attribute b)
{
    if (!a || !b)
        return !a && !b;
    return std::strcmp(a.value(), b.value()) == 0;
}

std::string Describe(pugi::xml_node node)
{
    std::string text = node.name();
    pugi::xml_attribute name = node.attribute(XMI_RECORD_NAME);
    if (name)
        text += std::string(" \"") + name.value() + "\"";
    return text;
}

void MergeAttributes(pugi::xml_node ours, pugi::xml_node base, pugi::xml_node theirs)
{
    // Names are gathered from all three nodes before ours is modified. One that we removed is
    // found only in base or theirs, and must be seen as our change.
    std::vector<std::string> names;
    for (pugi::xml_node node : {ours, base, theirs})
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            names.emplace_back(a.name());
    std::map<std::string, bool> done;
    for (const std::string& name : names)
    {
        if (done[name])
            continue;
        done[name] = true;
        pugi::xml_attribute o = ours.attribute(name.c_str());
        // An attribute we changed, added or removed stays as we have it, without a conflict entry.
        // With Units 1 in ours and base and 2 in theirs, the code below takes 2.
        if (!SameAttribute(o, base.attribute(name.c_str())))
            continue; // ours
        pugi::xml_attribute t = theirs.attribute(name.c_str());
        if (!t)
            ours.remove_attribute(o);
        else if (o)
            o.set_value(t.value());
        else
            ours.append_attribute(name.c_str()).set_value(t.value());
    }
}

} // namespace

bool SameTree(pugi::xml_node a, pugi::xml_node b)
{
    if (a.type() != b.type() || std::strcmp(a.name(), b.name()) != 0 || std::strcmp(a.value(), b.value()) != 0)
        return false;
    // Counts a's attributes up and b's down. If a has two and b has the same two plus a third, the
    // first loop finds no difference, but the count ends at -1.
    int count = 0;
    for (pugi::xml_attribute attr = a.first_attribute(); attr; attr = attr.next_attribute())
    {
        if (!SameAttribute(attr, b.attribute(attr.name())))
            return false;
        ++count;
    }
    for (pugi::xml_attribute attr = b.first_attribute(); attr; attr = attr.next_attribute())
        --count;
    if (count != 0)
        return false;
    pugi::xml_node ca = a.first_child();
    pugi::xml_node cb = b.first_child();
    for (; ca && cb; ca = ca.next_sibling(), cb = cb.next_sibling())
        if (!SameTree(ca, cb))
            return false;
    return !ca && !cb;
}

void MergeInto(pugi::xml_node ours, pugi::xml_node base, pugi::xml_node theirs, std::vector<std::string>* conflicts)
{
    // The root's tag is the file's: without a common ancestor theirs stands.
    if ((!base || std::strcmp(ours.name(), base.name()) == 0) && std::strcmp(theirs.name(), ours.name()) != 0)
        ours.set_name(theirs.name());
    MergeAttributes(ours, base, theirs);

    Indexed o = IndexChildren(ours);
    Indexed b = IndexChildren(base);
    Indexed t = IndexChildren(theirs);
    // Follows the live node for each key while the first pass removes and replaces children; the
    // second pass needs valid nodes as insertion points.
    std::unordered_map<std::string, pugi::xml_node> current = o.byKey;

    for (const auto& [key, node] : o.order)
    {
        pugi::xml_node inBase = Find(b, key);
        pugi::xml_node inTheirs = Find(t, key);
        // A record that is not in the base is our addition and counts as changed.
        bool oursChanged = !inBase || !SameTree(node, inBase);
        if (oursChanged)
        {
            // A conflict needs both sides to have changed the record, to different content. A
            // record we changed and they removed stays without an entry.
            if (conflicts && inBase && inTheirs && !SameTree(inTheirs, inBase) && !SameTree(inTheirs, node))
                conflicts->push_back(Describe(node));
            continue;
        }
        if (!inTheirs)
        {
            ours.remove_child(node);
            current.erase(key);
        }
        else if (!SameTree(node, inTheirs))
        {
            // The copy goes in before the old node is removed, because that node marks the place.
            // Handles that callers hold to a replaced record are no longer valid; those to a
            // record we changed are.
            current[key] = ours.insert_copy_after(inTheirs, node);
            ours.remove_child(node);
        }
    }

    // Their additions go after the record that precedes them in their file,
    // so that a file keeps its order when we merely add to it.
    pugi::xml_node previous;
    for (const auto& [key, node] : t.order)
    {
        auto here = current.find(key);
        if (here != current.end())
        {
            previous = here->second;
            continue;
        }
        pugi::xml_node inBase = Find(b, key);
        // If they changed a record that we removed, this test fails and their version is put back.
        if (inBase && SameTree(node, inBase))
            continue; // we removed it, they left it alone
        // With ours A, B and theirs A, C, B, the new C goes after A. Without a predecessor it goes
        // to the front, and several additions in a row keep their order through previous.
        pugi::xml_node copy = previous ? ours.insert_copy_after(node, previous) : ours.prepend_copy(node);
        current[key] = copy;
        previous = copy;
    }
}

} // namespace xmi
