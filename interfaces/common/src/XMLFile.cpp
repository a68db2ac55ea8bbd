/*
 * Reads, edits and writes XML through pugixml, with node handles that point into a tree owned by
 * the document object. Searches that find nothing return an empty handle, and calls on an empty
 * handle fail or give the default, so look-ups can be chained and tested once at the end. Loading
 * or starting a new document resets the tree, which leaves earlier handles dangling. The typed
 * getters and setters at the end turn attribute text into bool, int, double or string and back. A
 * getter that returns false leaves the caller's value as it was, so a default can be put there
 * first.
 */
#include "XMLFile.h"

#include "Internal.h"
#include "KVRFiles.h"
#include "KVRText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace
{
// Restricts searches to elements, so comments and text between tags are passed over. An empty tag
// matches an element of whatever name.
bool TagMatches(const pugi::xml_node& n, const std::string& tag)
{
    return n.type() == pugi::node_element && (tag.empty() || tag == n.name());
}
} // namespace

XMLNode XMLNode::Child(const std::string& tag) const
{
    for (pugi::xml_node c = m_node.first_child(); c; c = c.next_sibling())
        if (TagMatches(c, tag))
            return XMLNode(c);
    return {};
}

// The attribute must exist as well as match: pugixml gives "" for a missing one, so an empty
// attrValue would otherwise match elements without it.
XMLNode XMLNode::FindChild(const std::string& tag, const std::string& attrName,
                           const std::string& attrValue) const
{
    for (pugi::xml_node c = m_node.first_child(); c; c = c.next_sibling())
        if (TagMatches(c, tag) && c.attribute(attrName.c_str()) &&
            attrValue == c.attribute(attrName.c_str()).value())
            return XMLNode(c);
    return {};
}

XMLNode XMLNode::Next(const std::string& tag) const
{
    if (!m_node)
        return {};
    for (pugi::xml_node c = m_node.next_sibling(); c; c = c.next_sibling())
        if (TagMatches(c, tag))
            return XMLNode(c);
    return {};
}

XMLNode XMLNode::AddChild(const std::string& tag)
{
    if (!m_node || tag.empty())
        return {};
    return XMLNode(m_node.append_child(tag.c_str()));
}

// With an empty tag this returns the first child element of any name, or an empty handle when
// there is none, since AddChild refuses an empty tag.
XMLNode XMLNode::GetOrAddChild(const std::string& tag)
{
    XMLNode c = Child(tag);
    return c.Valid() ? c : AddChild(tag);
}

// pugixml refuses a node whose parent is not this one, so a grandchild gives false. After success,
// handles into the removed subtree must not be used.
bool XMLNode::RemoveChild(const XMLNode& child)
{
    return m_node && child.m_node && m_node.remove_child(child.m_node);
}

// The default stands in for a missing attribute or an empty handle; an attribute that is present
// but empty gives "".
std::string XMLNode::GetAttribute(const std::string& name, const std::string& defaultValue) const
{
    pugi::xml_attribute a = m_node.attribute(name.c_str());
    return a ? std::string(a.value()) : defaultValue;
}

bool XMLNode::SetAttribute(const std::string& name, const std::string& value)
{
    if (!m_node || m_node.type() != pugi::node_element || name.empty())
        return false;
    pugi::xml_attribute a = m_node.attribute(name.c_str());
    if (!a)
        a = m_node.append_attribute(name.c_str());
    return a.set_value(value.c_str());
}

void XMLFile::New(const std::string& rootTag)
{
    m_doc.reset();
    m_strError.clear();
    auto decl = m_doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    if (!rootTag.empty())
        m_doc.append_child(rootTag.c_str());
}

// The tree is emptied before the file is read, so a failed load leaves an empty document and not
// the previous one.
bool XMLFile::Load(const std::string& path)
{
    m_doc.reset();
    m_strError.clear();
    std::string data;
    if (!kvr::ReadFile(path, data, 512u << 20, &m_strError))
        return false;
    // load_buffer copies the bytes, so data may go out of scope. parse_default drops the <?xml
    // ...?> line; parse_declaration keeps it in the tree for ToString to write back.
    pugi::xml_parse_result r =
        m_doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_declaration);
    if (!r)
    {
        m_strError = path + ": not a readable XML file (" + r.description() + " at byte " +
                     std::to_string(r.offset) + ")";
        // pugixml keeps the nodes it parsed before the error; the reset discards that partial
        // tree.
        m_doc.reset();
        return false;
    }
    // Remembered only after a good parse, as the target of a later Save with an empty path.
    m_strPath = path;
    return true;
}

bool XMLFile::LoadFromString(const std::string& text)
{
    m_doc.reset();
    m_strError.clear();
    pugi::xml_parse_result r =
        m_doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
    if (!r)
    {
        m_strError = std::string("not readable XML (") + r.description() + " at byte " +
                     std::to_string(r.offset) + ")";
        m_doc.reset();
        return false;
    }
    return true;
}

std::string XMLFile::ToString() const
{
    std::ostringstream out;
    m_doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool XMLFile::Save(const std::string& path)
{
    std::string target = path.empty() ? m_strPath : path;
    m_strError.clear();
    if (target.empty())
    {
        m_strError = "no file name to save the XML document to";
        return false;
    }
    std::error_code ec;
    // A bare name such as a.xml has an empty parent, so no folder is made. The error code is not
    // looked at here; if the folder is missing, writing the file reports the failure.
    if (const std::filesystem::path folder = std::filesystem::path(target).parent_path(); !folder.empty())
        std::filesystem::create_directories(folder, ec);
    if (!ReplaceFile(target, ToString(), &m_strError))
        return false;
    m_strPath = target;
    return true;
}

// ------------------------------------------------------------ XMLGetSetNode

namespace
{
// Tells a missing attribute (false) from a blank one (true with empty text), which the number
// getters then refuse.
bool Raw(const XMLNode& n, const std::string& name, std::string& text)
{
    if (!n.Valid() || !n.HasAttribute(name))
        return false;
    text = TrimText(n.GetAttribute(name));
    return true;
}
} // namespace

bool XMLGetSetNode::GetValue(const std::string& name, bool& value) const
{
    std::string t;
    if (!Raw(m_node, name, t))
        return false;
    t = kvr::ToLowerAscii(t);
    if (t == "1" || t == "true" || t == "yes")
        value = true;
    else if (t == "0" || t == "false" || t == "no")
        value = false;
    else
    {
        int n = 0;
        // Other text is read as a number by the int overload, chosen by the type of n: "2" gives
        // true, "00" gives false, "maybe" fails.
        if (!GetValue(name, n))
            return false;
        value = n != 0;
    }
    return true;
}

bool XMLGetSetNode::GetValue(const std::string& name, int& value) const
{
    std::string t;
    if (!Raw(m_node, name, t) || t.empty())
        return false;
    const char* b = t.data();
    // from_chars does not accept a leading plus, so "+7" is parsed from the 7.
    if (*b == '+')
        ++b;
    int v = 0;
    auto r = std::from_chars(b, t.data() + t.size(), v, 10);
    // The whole text must be used: "7mm" stops at the m and fails, and 2147483648 fails as out of
    // range for a 32-bit int.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return false;
    value = v;
    return true;
}

bool XMLGetSetNode::GetValue(const std::string& name, double& value) const
{
    std::string t;
    if (!Raw(m_node, name, t) || t.empty())
        return false;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // Trailing text fails through *end, and "nan", "inf" or an overflow such as 1e999 through
    // isfinite.
    if (!end || *end || !std::isfinite(d))
        return false;
    value = d;
    return true;
}

// Bypasses Raw so that blanks around the text are kept.
bool XMLGetSetNode::GetValue(const std::string& name, std::string& value) const
{
    if (!m_node.Valid() || !m_node.HasAttribute(name))
        return false;
    value = m_node.GetAttribute(name);
    return true;
}

bool XMLGetSetNode::SetValue(const std::string& name, bool value)
{
    return m_node.SetAttribute(name, value ? "1" : "0");
}

bool XMLGetSetNode::SetValue(const std::string& name, int value)
{
    return m_node.SetAttribute(name, std::to_string(value));
}

bool XMLGetSetNode::SetValue(const std::string& name, double value)
{
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // such as 0.1, with a point in every locale. 64 bytes are ample for that form.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return m_node.SetAttribute(name, std::string(buf, r.ptr));
}

bool XMLGetSetNode::SetValue(const std::string& name, const std::string& value)
{
    return m_node.SetAttribute(name, value);
}
