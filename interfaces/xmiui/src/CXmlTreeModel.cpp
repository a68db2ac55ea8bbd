/*
 * Reads pugixml elements for display and edits their attributes and text in place. The static
 * readers keep no state. The edit methods work on the node the caller passes and share one
 * modified flag, which they set only when the document really changes.
 */
#include "CXmlTreeModel.h"

#include <cstring>

std::vector<pugi::xml_node> CXmlTreeModel::Children(pugi::xml_node node)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            out.push_back(child);
    return out;
}

std::string CXmlTreeModel::Label(pugi::xml_node node)
{
    std::string label = node.name();
    pugi::xml_attribute name = node.attribute("Name");
    if (name)
        label += std::string("  ") + name.value();
    return label;
}

std::vector<std::pair<std::string, std::string>> CXmlTreeModel::Attributes(pugi::xml_node node)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_attribute a : node.attributes())
        out.emplace_back(a.name(), a.value());
    return out;
}

// Also true for an element with no children at all, so that a first text can be typed into it.
bool CXmlTreeModel::HasOwnText(pugi::xml_node node)
{
    if (!node || node.type() != pugi::node_element)
        return false;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            return false;
    return true;
}

std::string CXmlTreeModel::Text(pugi::xml_node node)
{
    return HasOwnText(node) ? node.text().get() : "";
}

// True means the attribute exists, not that it changed. Going from "a" to "b" and back to "a"
// leaves the modified flag set, as each step differs from the value before it.
bool CXmlTreeModel::SetValue(pugi::xml_node node, const std::string& name, const std::string& value)
{
    pugi::xml_attribute a = node.attribute(name.c_str());
    if (!a)
        return false;
    if (value == a.value())
        return true;
    a.set_value(value.c_str());
    m_bModified = true;
    return true;
}

bool CXmlTreeModel::IsXmlName(const std::string& name)
{
    if (name.empty())
        return false;
    // Bytes from 0x80 up pass, which lets UTF-8 letters through: "é" is 0xC3 0xA9. "_a1" is
    // accepted, "1a" and "a b" are not.
    auto start = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
    if (!start(static_cast<unsigned char>(name[0])))
        return false;
    for (unsigned char c : name)
        if (!(start(c) || std::isdigit(c) || c == '-' || c == '.'))
            return false;
    return true;
}

bool CXmlTreeModel::AddValue(pugi::xml_node node, const std::string& name, const std::string& value)
{
    if (!node || node.type() != pugi::node_element || !IsXmlName(name) || node.attribute(name.c_str()))
        return false;
    // Appended last, so the new value becomes the bottom row of the table.
    node.append_attribute(name.c_str()).set_value(value.c_str());
    m_bModified = true;
    return true;
}

bool CXmlTreeModel::RemoveValue(pugi::xml_node node, const std::string& name)
{
    if (!node.remove_attribute(name.c_str()))
        return false;
    m_bModified = true;
    return true;
}

bool CXmlTreeModel::SetText(pugi::xml_node node, const std::string& text)
{
    if (!HasOwnText(node))
        return false;
    // Elements without text read as "", so clearing an empty one is no change.
    if (text == node.text().get())
        return true;
    if (text.empty())
    {
        // Leave no empty text node behind: the element becomes <X/>.
        while (pugi::xml_node child = node.first_child())
            node.remove_child(child);
    }
    else
        node.text().set(text.c_str());
    m_bModified = true;
    return true;
}
